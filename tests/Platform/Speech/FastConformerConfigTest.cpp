// The encoder's sizes from a NeMo config's encoder section, and the settings no encoder here runs
// refused by name.
#include "Platform/Speech/FastConformer.h"

#include "Platform/Async/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// An encoder section with a Parakeet model's keys and sizes.
QJsonObject parakeetEncoder()
{
    return QJsonDocument::fromJson(R"({
        "_target_": "nemo.collections.asr.modules.ConformerEncoder", "feat_in": 128, "feat_out": -1,
        "n_layers": 24, "d_model": 1024, "use_bias": false, "subsampling": "dw_striding",
        "subsampling_factor": 8, "subsampling_conv_channels": 256, "causal_downsampling": false,
        "ff_expansion_factor": 4, "self_attention_model": "rel_pos", "n_heads": 8,
        "att_context_size": [-1, -1], "att_context_style": "regular", "xscaling": true,
        "untie_biases": true, "pos_emb_max_len": 5000, "conv_kernel_size": 9,
        "conv_norm_type": "batch_norm", "conv_context_size": null, "dropout": 0.1})")
        .object();
}

TEST(FastConformerConfig, readsNemoKeys)
{
    const FastConformerConfig config = FastConformerConfig::fromNemo(parakeetEncoder());
    EXPECT_EQ(config.featIn, 128);
    EXPECT_EQ(config.dModel, 1024);
    EXPECT_EQ(config.layers, 24);
    EXPECT_EQ(config.heads, 8);
    EXPECT_EQ(config.feedForward, 4096);
    EXPECT_EQ(config.convKernel, 9);
    EXPECT_EQ(config.subsamplingChannels, 256);
    EXPECT_TRUE(config.xscaling);
    EXPECT_FALSE(config.useBias);
    EXPECT_EQ(config.posEmbMaxLen, 5000);
    EXPECT_EQ(config.subsampledBins(), 16);
    EXPECT_EQ(FastConformerConfig::subsampledFrames(1001), 126);
    EXPECT_EQ(FastConformerConfig::subsampledFrames(0), 0);

    // NeMo's defaults where a key is absent: scaled input, biases, as many channels as d_model.
    QJsonObject plain = parakeetEncoder();
    plain.remove(u"xscaling"_s);
    plain.remove(u"use_bias"_s);
    plain.insert(u"subsampling_conv_channels"_s, -1);
    // The symmetric context written out, and no reduction, are what runs.
    plain.insert(u"conv_context_size"_s, QJsonArray { 4, 4 });
    plain.insert(u"reduction"_s, QJsonValue::Null);
    const FastConformerConfig defaults = FastConformerConfig::fromNemo(plain);
    EXPECT_TRUE(defaults.xscaling);
    EXPECT_TRUE(defaults.useBias);
    EXPECT_EQ(defaults.subsamplingChannels, 1024);
}

TEST(FastConformerConfig, refusesWhatItCannotRunByName)
{
    const struct
    {
        const char *key;
        QJsonValue value;
        QString text;
    } cases[] = {
        { "subsampling", u"striding"_s, u"encoder.subsampling is not \"dw_striding\""_s },
        { "subsampling_factor", 4, u"encoder.subsampling_factor is not 8"_s },
        { "self_attention_model", u"abs_pos"_s, u"encoder.self_attention_model is not \"rel_pos\""_s },
        { "att_context_size", QJsonArray { 70, 13 }, u"encoder.att_context_size is not [-1, -1]"_s },
        { "causal_downsampling", true, u"encoder.causal_downsampling is not false"_s },
        { "untie_biases", false, u"encoder.untie_biases is not true"_s },
        { "conv_norm_type", u"layer_norm"_s, u"encoder.conv_norm_type is not \"batch_norm\""_s },
        { "n_heads", 7, u"encoder.d_model is no multiple of n_heads"_s },
        { "n_heads", 8.5, u"encoder.n_heads is not a size from 1 to 65536"_s },
        { "d_model", u"1024"_s, u"encoder.d_model is not a size from 1 to 65536"_s },
        { "conv_kernel_size", 8, u"encoder.conv_kernel_size is even"_s },
        { "xscaling", u"yes"_s, u"encoder.xscaling is not true or false"_s },
        { "feat_in", QJsonValue::Undefined, u"encoder.feat_in is not a size from 1 to 65536"_s },
        { "conv_context_size", u"causal"_s, u"encoder.conv_context_size is not null or [4, 4]"_s },
        { "conv_context_size", QJsonArray { 8, 0 }, u"encoder.conv_context_size is not null or [4, 4]"_s },
        { "reduction", u"pooling"_s, u"encoder.reduction is not null"_s },
        { "feat_out", 640, u"encoder.feat_out is not -1"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        QJsonObject encoder = parakeetEncoder();
        if (c.value.isUndefined())
            encoder.remove(QString::fromUtf8(c.key));
        else
            encoder.insert(QString::fromUtf8(c.key), c.value);
        try {
            FastConformerConfig::fromNemo(encoder);
            ADD_FAILURE() << "read";
        } catch (const Error &error) {
            EXPECT_EQ(error.message(), c.text);
        }
    }
}

} // namespace VELMORA_UNITY_ID
