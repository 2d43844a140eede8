#pragma once

#include <random>
#include <vector>

namespace velmora::bench {

// Standard-normal values from a fixed seed, so runs compare like with like.
inline std::vector<float> randomValues(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float &value : values)
        value = normal(random);
    return values;
}

} // namespace velmora::bench
