#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF with random weights.

    make_tiny_model.py [--endless] GGUF_PY_DIR VOCAB_GGUF OUT_GGUF

The vocabulary (tokenizer fields) is copied from one of the vocabulary-only
files that llama.cpp keeps under models/; the weights are seeded random
numbers, so the same inputs always give the same file. The model answers
nonsense, but it loads in well under a second and streams hundreds of tokens
a second on two cores, which is all the engine tests need.

With --endless the end-of-sequence token is never chosen, so every reply
runs to its max_tokens: a steady stream for throughput benchmarks.

Its chat template understands `enable_thinking` the way current reasoning
models do: thinking on leaves the answer inside an open <think> block, so the
server reports it as reasoning_content; thinking off closes an empty block
first, so the answer is plain content. A user turn may be plain text or a
list of parts; text parts are joined and other parts are dropped.
"""
import os
import sys

import numpy as np

N_LAYER = 2
N_EMBD = 64
N_HEAD = 4
N_HEAD_KV = 4
N_FF = 128
N_CTX_TRAIN = 8192
SEED = 20240601
# Replies end by themselves after some dozens of tokens: every token's
# embedding carries a constant feature that the end-of-sequence row of the
# output matrix reads, giving that token a logit near the top of the random
# ones. The newline token carries the feature negated, so a reply never ends
# at once (every generation prompt of the template ends in a newline).
#
# A second constant feature keeps the model off byte tokens and other
# control tokens: random bytes make invalid UTF-8, which the server's reply
# parser refuses (a 500 instead of an answer), and no real model writes them.
EOS_FEATURE = 0.02
EOS_LOGIT = 0.5
BAN_FEATURE = 0.02
BAN_LOGIT = -5.0
TOKEN_TYPE_NORMAL = 1

CHAT_TEMPLATE = (
    "{%- for message in messages -%}\n"
    "{%- if message.content is string -%}\n"
    "{%- set text = message.content -%}\n"
    "{%- else -%}\n"
    "{%- set ns = namespace(text='') -%}\n"
    "{%- for part in message.content -%}\n"
    "{%- if part.type == 'text' -%}{%- set ns.text = ns.text + part.text -%}{%- endif -%}\n"
    "{%- endfor -%}\n"
    "{%- set text = ns.text -%}\n"
    "{%- endif -%}\n"
    "{%- if message.role == 'assistant' and message.reasoning_content is defined"
    " and message.reasoning_content is string and message.reasoning_content -%}\n"
    "{%- set text = '<think>\\n' + message.reasoning_content + '\\n</think>\\n\\n' + text -%}\n"
    "{%- endif -%}\n"
    "{{- '<|im_start|>' + message.role + '\\n' + text + '<|im_end|>\\n' -}}\n"
    "{%- endfor -%}\n"
    "{%- if add_generation_prompt -%}\n"
    "{{- '<|im_start|>assistant\\n' -}}\n"
    "{%- if enable_thinking is defined and enable_thinking is false -%}\n"
    "{{- '<think>\\n\\n</think>\\n\\n' -}}\n"
    "{%- else -%}\n"
    "{{- '<think>\\n' -}}\n"
    "{%- endif -%}\n"
    "{%- endif -%}"
)


def main() -> int:
    args = sys.argv[1:]
    endless = args[:1] == ["--endless"]
    if endless:
        args = args[1:]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    gguf_py, vocab_path, out_path = args
    sys.path.insert(0, gguf_py)
    import gguf  # noqa: E402  (the copy that matches the server being tested)

    reader = gguf.GGUFReader(vocab_path)
    n_vocab = len(reader.fields["tokenizer.ggml.tokens"].contents())

    tmp_path = "%s.%d.tmp" % (out_path, os.getpid())
    writer = gguf.GGUFWriter(tmp_path, "llama")
    writer.add_name("tovel-tiny-test")
    writer.add_context_length(N_CTX_TRAIN)
    writer.add_embedding_length(N_EMBD)
    writer.add_block_count(N_LAYER)
    writer.add_feed_forward_length(N_FF)
    writer.add_head_count(N_HEAD)
    writer.add_head_count_kv(N_HEAD_KV)
    writer.add_rope_dimension_count(N_EMBD // N_HEAD)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_vocab_size(n_vocab)
    writer.add_file_type(gguf.LlamaFileType.ALL_F32)

    for field in reader.fields.values():
        if not field.name.startswith("tokenizer."):
            continue
        if field.name.startswith("tokenizer.chat_template"):
            continue
        val_type = field.types[0]
        sub_type = field.types[-1] if val_type == gguf.GGUFValueType.ARRAY else None
        writer.add_key_value(field.name, field.contents(), val_type, sub_type=sub_type)
    writer.add_chat_template(CHAT_TEMPLATE)

    rng = np.random.default_rng(SEED)

    def rand(*shape: int) -> np.ndarray:
        return (rng.standard_normal(shape) * 0.02).astype(np.float32)

    head_dim = N_EMBD // N_HEAD
    tokens = reader.fields["tokenizer.ggml.tokens"].contents()
    eos = int(reader.fields["tokenizer.ggml.eos_token_id"].contents())
    newline = tokens.index("<0x0A>")
    embd = rand(n_vocab, N_EMBD)
    embd[:, 0] = EOS_FEATURE
    embd[newline, 0] = -EOS_FEATURE
    embd[:, 1] = BAN_FEATURE
    writer.add_tensor("token_embd.weight", embd)
    for i in range(N_LAYER):
        writer.add_tensor(f"blk.{i}.attn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        writer.add_tensor(f"blk.{i}.attn_q.weight", rand(N_EMBD, N_EMBD))
        writer.add_tensor(f"blk.{i}.attn_k.weight", rand(N_HEAD_KV * head_dim, N_EMBD))
        writer.add_tensor(f"blk.{i}.attn_v.weight", rand(N_HEAD_KV * head_dim, N_EMBD))
        writer.add_tensor(f"blk.{i}.attn_output.weight", rand(N_EMBD, N_EMBD))
        writer.add_tensor(f"blk.{i}.ffn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        writer.add_tensor(f"blk.{i}.ffn_gate.weight", rand(N_FF, N_EMBD))
        writer.add_tensor(f"blk.{i}.ffn_up.weight", rand(N_FF, N_EMBD))
        writer.add_tensor(f"blk.{i}.ffn_down.weight", rand(N_EMBD, N_FF))
    writer.add_tensor("output_norm.weight", np.ones(N_EMBD, dtype=np.float32))
    output = rand(n_vocab, N_EMBD)
    output[eos, :] = 0.0
    output[eos, 0] = 0.0 if endless else EOS_LOGIT
    types = reader.fields["tokenizer.ggml.token_type"].contents()
    banned = [i for i, t in enumerate(types) if t != TOKEN_TYPE_NORMAL and i != eos]
    output[banned, :] = 0.0
    output[banned, 1] = BAN_LOGIT
    writer.add_tensor("output.weight", output)

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()
    os.replace(tmp_path, out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
