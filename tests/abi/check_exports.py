#!/usr/bin/env python3
"""check_exports.py HEADER LIBRARY: every name the header declares with
KIRV_EXTERN is a strong, defined, C-linkage symbol of the shared library, and
the library exports nothing the header does not declare."""
import re
import subprocess
import sys

header, library = sys.argv[1], sys.argv[2]
declared = set()
for line in open(header):
    line = line.strip()
    if not line.startswith('KIRV_EXTERN '):
        continue
    decl = line[len('KIRV_EXTERN '):].split(';')[0]
    decl = re.sub(r'__attribute__\(\(.*?\)\)', '', decl)
    head = decl.split('(')[0] if '(' in decl and not re.search(r'\[\w*\]\s*$', decl) else decl
    head = re.sub(r'\[.*\]', '', head).replace('*', ' ').split('=')[0]
    declared.add(head.split()[-1])

out = subprocess.run(['nm', '-D', '--defined-only', library], check=True,
                     capture_output=True, text=True).stdout
strong, weak = set(), set()
for row in out.splitlines():
    parts = row.split()
    if len(parts) < 3:
        continue
    kind, name = parts[1], parts[2].split('@')[0]
    (weak if kind in 'WVwv' else strong).add(name)

missing = sorted(declared - strong)
extra = sorted(n for n in strong - declared
               if not n.startswith(('_', 'kirvP_')) and n not in ('_init', '_fini'))
for name in missing:
    print('declared but not defined (or only a weak fallback):', name)
for name in extra:
    print('exported but not declared in the header:', name)
print(f'{len(declared)} declared, {len(missing)} missing, {len(extra)} undeclared exports')
sys.exit(1 if missing or extra else 0)
