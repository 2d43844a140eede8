#!/usr/bin/env python3
"""Float64 reference of the Parakeet TDT decoder, written from the network's definition.

The prediction network is an embedding (the blank's own row starts a sequence) and LSTM layers in
PyTorch's gate order (input, forget, cell candidate, output); the joint adds the projected encoder
frame and the projected prediction, applies relu and one linear layer whose outputs are the
vocabulary + blank token logits, then one logit per duration.

Greedy decoding at frame t: token = argmax of the token logits, duration = durations[argmax of the
duration logits]. A blank moves t on by its duration, at least 1, and the same prediction is tried
at the new frame. A token is emitted, the prediction network reads it, and t moves on by its
duration; a token of duration 0 stays on the frame, but after max_symbols tokens on one frame t
moves on by 1. The carried context is the LSTM state before its last token, and that token.

  parakeet_decoder.py stages FOLDER OUT.json SEED
      random inputs of every stage and their outputs
  parakeet_decoder.py craft FOLDER OUT.json SEED FIRST SECOND
      encoder frames of two chunks (FIRST and SECOND frames) whose every decision leads by a
      margin, chosen to take long durations, blanks of duration 0 and the max_symbols bound, the
      first chunk ending exactly on its last frame; the tokens and contexts of the whole run and
      of the two chunks decoded one after the other
"""
import json
import struct
import sys

import numpy as np

MARGIN = 1e-2


def read_safetensors(path):
    with open(path, "rb") as file:
        raw = file.read()
    (length,) = struct.unpack("<Q", raw[:8])
    header = json.loads(raw[8:8 + length])
    data = raw[8 + length:]
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        chunk = data[begin:end]
        shape = entry["shape"]
        if entry["dtype"] == "F32":
            values = np.frombuffer(chunk, dtype="<f4").astype(np.float64)
        elif entry["dtype"] == "F16":
            values = np.frombuffer(chunk, dtype="<f2").astype(np.float64)
        elif entry["dtype"] == "BF16":
            codes = np.frombuffer(chunk, dtype="<u2").astype(np.uint32) << 16
            values = codes.view(np.float32).astype(np.float64)
        else:
            raise SystemExit(f"{name}: {entry['dtype']} is no float type")
        tensors[name] = values.reshape(shape)
    return tensors


class Model:
    def __init__(self, folder):
        with open(folder + "/config.json") as file:
            config = json.load(file)
        self.vocabulary = config["decoder"]["vocab_size"]
        self.width = config["decoder"]["prednet"]["pred_hidden"]
        self.layers = config["decoder"]["prednet"]["pred_rnn_layers"]
        # NeMo decodes with decoding.durations, which a TDT loss overrides with its own.
        loss = config.get("loss", {})
        self.durations = loss["tdt_kwargs"]["durations"] if loss.get("loss_name") == "tdt" \
            else config["decoding"]["durations"]
        self.max_symbols = config["decoding"]["greedy"]["max_symbols"]
        self.encoder_width = config["joint"]["jointnet"]["encoder_hidden"]
        self.blank = self.vocabulary
        t = read_safetensors(folder + "/model.safetensors")
        self.embed = t["decoder.prediction.embed.weight"]
        lstm = "decoder.prediction.dec_rnn.lstm."
        self.lstm = [(t[f"{lstm}weight_ih_l{i}"], t[f"{lstm}weight_hh_l{i}"], t[f"{lstm}bias_ih_l{i}"],
                      t[f"{lstm}bias_hh_l{i}"]) for i in range(self.layers)]
        self.enc = (t["joint.enc.weight"], t["joint.enc.bias"])
        self.pred = (t["joint.pred.weight"], t["joint.pred.bias"])
        self.out = (t["joint.joint_net.2.weight"], t["joint.joint_net.2.bias"])

    def fresh(self):
        zeros = [np.zeros(self.width) for _ in range(self.layers)]
        return {"hidden": zeros, "cell": [z.copy() for z in zeros], "token": self.blank}

    def step(self, state):
        """The prediction network reads state's token: its output and the LSTM values after it."""
        x = self.embed[state["token"]]
        hidden, cell = [], []
        w = self.width
        for (w_ih, w_hh, b_ih, b_hh), h, c in zip(self.lstm, state["hidden"], state["cell"]):
            gates = w_ih @ x + b_ih + w_hh @ h + b_hh
            i = 1 / (1 + np.exp(-gates[:w]))
            f = 1 / (1 + np.exp(-gates[w:2 * w]))
            g = np.tanh(gates[2 * w:3 * w])
            o = 1 / (1 + np.exp(-gates[3 * w:]))
            c = f * c + i * g
            h = o * np.tanh(c)
            hidden.append(h)
            cell.append(c)
            x = h
        return x, {"hidden": hidden, "cell": cell, "token": state["token"]}

    def project_encoder(self, frames):
        return frames @ self.enc[0].T + self.enc[1]

    def project_prediction(self, output):
        return self.pred[0] @ output + self.pred[1]

    def joint(self, projected_frame, projected_prediction):
        return self.out[0] @ np.maximum(projected_frame + projected_prediction, 0) + self.out[1]

    def decide(self, logits):
        """Token, duration and the lead of each choice over the runner-up."""
        tokens = logits[:self.vocabulary + 1]
        durations = logits[self.vocabulary + 1:]
        token = int(np.argmax(tokens))
        duration = int(np.argmax(durations))
        lead = min(np.partition(-tokens, 1)[1] + tokens[token],
                   np.partition(-durations, 1)[1] + durations[duration] if len(durations) > 1 else np.inf)
        return token, self.durations[duration], lead

    def frame(self, projected_frame, carried, read, emitted_here, end, t):
        """The decisions on frame t: (carried, read, emitted tokens, new t, emitted_here, events, lead)."""
        tokens, events, lead = [], [], np.inf
        while True:
            if read is None:
                output, after = self.step(carried)
                read = (after, self.project_prediction(output))
            token, duration, margin = self.decide(self.joint(projected_frame, read[1]))
            lead = min(lead, margin)
            if duration > 1:
                events.append("long duration")
            if token == self.blank:
                if duration == 0:
                    events.append("blank of duration 0")
                return carried, read, tokens, t + max(duration, 1), 0, events, lead
            tokens.append(token)
            carried = dict(read[0], token=token)
            read = None
            if duration > 0:
                if t + duration > end:
                    events.append("token past the end")
                return carried, read, tokens, t + duration, 0, events, lead
            emitted_here += 1
            if emitted_here >= self.max_symbols:
                events.append("max_symbols reached")
                return carried, read, tokens, t + 1, 0, events, lead

    def decode(self, frames, state):
        projected = self.project_encoder(frames)
        carried, read, tokens, t, emitted_here = state, None, [], 0, 0
        while t < len(frames):
            carried, read, emitted, t, emitted_here, _, _ = self.frame(
                projected[t], carried, read, emitted_here, len(frames), t)
            tokens += emitted
        return tokens, carried


def state_json(state):
    return {"hidden": [list(map(float, h)) for h in state["hidden"]],
            "cell": [list(map(float, c)) for c in state["cell"]], "lastToken": state["token"]}


def f32(values):
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def stages(model, seed):
    rng = np.random.default_rng(seed)
    cases = []
    random_state = {"hidden": [f32(rng.standard_normal(model.width) * 0.5) for _ in range(model.layers)],
                    "cell": [f32(rng.standard_normal(model.width)) for _ in range(model.layers)]}
    for name, state in (("fresh", model.fresh()),
                        ("random state, a token", dict(random_state, token=int(rng.integers(model.vocabulary)))),
                        ("random state, the blank", dict(random_state, token=model.blank))):
        output, after = model.step(state)
        frames = f32(rng.standard_normal((3, model.encoder_width)) * 2)
        projected_frames = model.project_encoder(frames)
        projected_prediction = model.project_prediction(output)
        cases.append({
            "name": name, "state": state_json(state), "output": list(map(float, output)),
            "after": state_json(after), "frames": [float(v) for v in frames.reshape(-1)],
            "projectedFrames": [float(v) for v in projected_frames.reshape(-1)],
            "projectedPrediction": list(map(float, projected_prediction)),
            "logits": list(map(float, model.joint(projected_frames[1], projected_prediction))),
        })
    return {"cases": cases}


def craft(model, seed, first, second):
    rng = np.random.default_rng(seed)
    total = first + second
    frames = f32(rng.standard_normal((total, model.encoder_width)) * 2)
    wanted = {"long duration", "blank of duration 0", "max_symbols reached"}
    seen = {}
    carried, read, t, emitted_here = model.fresh(), None, 0, 0
    while t < total:
        end = first if t < first else total
        chosen = None
        for attempt in range(400):
            candidate = f32(rng.standard_normal(model.encoder_width) * 2)
            result = model.frame(model.project_encoder(candidate), carried, read, emitted_here, total, t)
            if result[6] < MARGIN or (end == first and result[3] > first):
                continue
            if chosen is None:
                chosen = (candidate, result)
            if set(result[5]) & (wanted - set(seen)) or attempt >= 60:
                chosen = (candidate, result)
                break
        if chosen is None:
            raise SystemExit(f"no frame {t} leads by {MARGIN}")
        frames[t] = chosen[0]
        carried, read, _, t, emitted_here, events, _ = chosen[1]
        for event in events:
            seen[event] = seen.get(event, 0) + 1
    whole, whole_state = model.decode(frames, model.fresh())
    tokens1, state1 = model.decode(frames[:first], model.fresh())
    tokens2, state2 = model.decode(frames[first:], state1)
    assert tokens1 + tokens2 == whole
    return {"frames": [float(v) for v in frames.reshape(-1)], "first": first, "second": second,
            "events": seen, "whole": {"tokens": whole, "state": state_json(whole_state)},
            "chunks": [{"tokens": tokens1, "state": state_json(state1)},
                       {"tokens": tokens2, "state": state_json(state2)}]}


def main():
    command, folder, out, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    model = Model(folder)
    if command == "stages":
        result = stages(model, seed)
    elif command == "craft":
        result = craft(model, seed, int(sys.argv[5]), int(sys.argv[6]))
    else:
        raise SystemExit(f"unknown command {command}")
    with open(out, "w") as file:
        json.dump(result, file)


if __name__ == "__main__":
    main()
