#!/usr/bin/env python3
"""extract_snippets.py OUTDIR DOCUMENT...: writes every ```c and ```cpp
block of each document to OUTDIR/snippet_<document>_<n>.c or .cpp (n counts
the blocks from 1 in the document), so that the tests build and run exactly
what the documents show.  A file is rewritten only when its text changed."""
import os
import re
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
wanted = set()
for document in sys.argv[2:]:
    name = os.path.splitext(os.path.basename(document))[0].lower()
    text = open(document, encoding='utf-8').read()
    blocks = re.findall(r'^```(c|cpp)\n(.*?)^```', text, re.S | re.M)
    for n, (language, block) in enumerate(blocks, 1):
        path = os.path.join(out, f'snippet_{name}_{n}.{language}')
        wanted.add(path)
        old = open(path, encoding='utf-8').read() if os.path.exists(path) else None
        if old != block:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(block)
for stale in os.listdir(out):
    path = os.path.join(out, stale)
    if stale.endswith(('.c', '.cpp')) and path not in wanted:
        os.remove(path)
