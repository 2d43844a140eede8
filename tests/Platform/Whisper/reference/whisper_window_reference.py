"""The float64 reference of one window encoded over fewer mel frames than the model's 30 s.

Uses the features, encoder and decoder of whisper_reference.py over the first `frames` frames of
the log-mel (the positional embedding's first rows, cross-attention over those positions only),
and decodes greedily with the published timestamp rules plus one more: no timestamp after
`last_timestamp` (an index from the first timestamp token).
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whisper_reference import Decoder, Model, encode, log_mel, log_softmax  # noqa: E402


def greedy(model, mel, initial, sot_index, max_tokens, last_timestamp):
    n_vocab = model.h["n_vocab"]
    eot = 50257 if n_vocab >= 51865 else 50256
    sot = eot + 1
    ts_begin = n_vocab - 1501
    no_speech = ts_begin - 2
    decoder = Decoder(model, encode(model, mel))
    at_sot = decoder.logits(initial[: sot_index + 1])
    no_speech_prob = float(np.exp(log_softmax(at_sot)[no_speech]))
    sampled, steps, sum_logprob = [], [], 0.0
    for _ in range(max_tokens):
        logits = decoder.logits(initial + sampled).copy()
        logits[sot:ts_begin] = -np.inf
        logits[ts_begin + last_timestamp + 1:] = -np.inf
        last_ts = len(sampled) >= 1 and sampled[-1] >= ts_begin
        penultimate_ts = len(sampled) < 2 or sampled[-2] >= ts_begin
        if last_ts:
            if penultimate_ts:
                logits[ts_begin:] = -np.inf
            else:
                logits[:eot] = -np.inf
        stamps = [t for t in sampled if t >= ts_begin]
        if stamps:
            floor = stamps[-1] if last_ts and not penultimate_ts else stamps[-1] + 1
            logits[ts_begin:floor] = -np.inf
        if not sampled:
            logits[:ts_begin] = -np.inf
        logprobs = log_softmax(logits)
        if np.isfinite(np.max(logprobs[ts_begin:])):
            if np.logaddexp.reduce(logprobs[ts_begin:]) > np.max(logprobs[:ts_begin]):
                logits[:ts_begin] = -np.inf
        order = np.argsort(-logits, kind="stable")
        token = int(order[0])
        steps.append([token, float(logits[order[0]]), int(order[1]), float(logits[order[1]])])
        sum_logprob += float(log_softmax(logits)[token])
        if token == eot:
            break
        sampled.append(token)
    return {"tokens": sampled, "steps": steps, "sum_logprob": sum_logprob, "no_speech_prob": no_speech_prob}


def main():
    # model, samples (16 kHz f32), mel frames of the window, last timestamp, initial tokens, the
    # start of transcript's index among them, most tokens to sample; a JSON object out
    model = Model(sys.argv[1])
    audio = np.fromfile(sys.argv[2], "<f4")
    frames, last_timestamp = int(sys.argv[3]), int(sys.argv[4])
    initial = [int(t) for t in sys.argv[5].split(",")]
    mel = log_mel(model, audio)[:, :frames]
    result = greedy(model, mel, initial, int(sys.argv[6]), int(sys.argv[7]), last_timestamp)
    with open(sys.argv[8], "w") as out:
        json.dump(result, out)


if __name__ == "__main__":
    main()
