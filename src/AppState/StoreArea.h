#pragma once

#include "StoreProperty.h"

#include <utility>

namespace velmora::appstate {

// The base of the store's areas (src/AppState/<Area>/): each area owns its state privately and is,
// beside the store and the test seam, the only writer of its published fields. An area is final,
// not copyable, holds a TaskScope of its own as its last member and reaches the rest of the store
// only through the narrow context the store hands it at construction.
class StoreArea
{
protected:
    StoreArea() = default;
    ~StoreArea() = default;
    Q_DISABLE_COPY_MOVE(StoreArea)

    template<typename T, typename V> static void publish(StoreProperty<T> &field, V &&value)
    {
        field.setValue(std::forward<V>(value));
    }
};

} // namespace velmora::appstate
