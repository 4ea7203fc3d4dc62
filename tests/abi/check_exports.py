#!/usr/bin/env python3
"""check_exports.py -- a shared library exports exactly the names its public
header declares, and its linker version script lists exactly those names.

  check_exports.py c  HEADER MAP LIBRARY [--cc COMPILER]   libkirv and kirv.h
  check_exports.py qt HEADER MAP LIBRARY                   libkirv_qt and kirv_qt.h
  check_exports.py c  HEADER MAP --write-map [--cc COMPILER]

With --write-map the C library's version script is written from the header,
so adding a call to kirv.h and running this is the whole job for the map.
No defined dynamic symbol may be a GNU-unique object: one of those keeps the
library mapped for good after dlclose."""
import argparse
import subprocess
import sys

import public_names

MAP_HEAD = """\
/* libkirv.map -- the names libkirv.so exports: exactly those kirv.h declares
 * with KIRV_EXTERN; everything else (the C++ inside, the C++ runtime's
 * template instances) stays local.  Written by tests/abi/check_exports.py
 * --write-map; the abi.exports test compares it with the header. */
{
  global:
"""
MAP_TAIL = """\
  local: *;
};
"""


def dynamic_symbols(library, demangle=False):
    """(name, nm type letter) of every defined dynamic symbol."""
    command = ['nm', '-D', '--defined-only'] + (['-C'] if demangle else []) + [library]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    symbols = []
    for row in out.splitlines():
        parts = row.split(None, 2)
        if len(parts) == 3:
            symbols.append((parts[2].split('@')[0], parts[1]))
    return symbols


class Report:
    def __init__(self):
        self.faults = 0

    def each(self, what, names):
        for name in sorted(names):
            print(f'{what}: {name}')
            self.faults += 1


def unique_objects(symbols):
    return [name for name, kind in symbols if kind == 'u']


def check_c(args, report):
    declared = public_names.c_header_names(args.header, args.cc)
    report.each('declared twice in the header', {n for n in declared if declared.count(n) > 1})
    mapped, cpp_patterns = public_names.map_entries(args.map)
    report.each('C++ pattern in the C library\'s map', cpp_patterns)
    report.each('declared in the header but not in the map', set(declared) - set(mapped))
    report.each('in the map but not declared in the header', set(mapped) - set(declared))
    symbols = dynamic_symbols(args.library)
    report.each('GNU-unique object exported', unique_objects(symbols))
    strong = {name for name, kind in symbols if kind not in 'uVvWw'}
    exported = {name for name, _ in symbols}
    report.each('declared but not defined (or only weakly)', set(declared) - strong)
    report.each('exported but not declared in the header', exported - set(declared))
    print(f'{len(declared)} names declared, {len(mapped)} in the map, {len(exported)} exported')


def check_qt(args, report):
    api = public_names.qt_header_names(args.header)
    mapped_c, patterns = public_names.map_entries(args.map)
    report.each('C name in the Qt library\'s map (kirv_qt.h declares C++ only)', mapped_c)
    wanted = public_names.qt_map_patterns(api)
    function_entries = [p for p in patterns if p.startswith('"') and '(' in p
                        and p[1:p.index('(')] in api.functions]
    listed_functions = {p[1:p.index('(')] for p in function_entries}
    report.each('pattern the map lacks', set(wanted) - set(patterns))
    report.each('function the map lacks (as "name(arguments)")',
                set(api.functions) - listed_functions)
    report.each('map pattern the header does not call for',
                set(patterns) - set(wanted) - set(function_entries))

    symbols = dynamic_symbols(args.library, demangle=True)
    report.each('GNU-unique object exported', unique_objects(symbols))
    exported = {name for name, _ in symbols}

    def belongs(name):
        for cls in api.classes:
            if name.startswith(cls + '::') or name in (f'vtable for {cls}', f'typeinfo for {cls}',
                                                       f'typeinfo name for {cls}'):
                return True
        return name.split('(')[0] in api.functions

    report.each('exported but not declared in the header', {n for n in exported if not belongs(n)})
    required = set()
    for cls, members in api.classes.items():
        required |= {f'vtable for {cls}', f'typeinfo for {cls}', f'typeinfo name for {cls}'}
        required |= {f'{cls}::{member}(' for member in members}
        if cls in api.qobject_classes:
            # What the meta-object system of a subclass or a qobject_cast reaches.
            required |= {f'{cls}::staticMetaObject', f'{cls}::metaObject(',
                         f'{cls}::qt_metacast(', f'{cls}::qt_metacall('}
    required |= {f'{function}(' for function in api.functions}
    report.each('declared but not exported',
                {r for r in required
                 if not any(n == r or (r.endswith('(') and n.startswith(r)) for n in exported)})
    print(f'{len(api.classes)} classes and {len(api.functions)} functions declared, '
          f'{len(exported)} symbols exported')


def write_map(args):
    names = sorted(set(public_names.c_header_names(args.header, args.cc)))
    with open(args.map, 'w') as out:
        out.write(MAP_HEAD + ''.join(f'    {name};\n' for name in names) + MAP_TAIL)
    print(f'{args.map}: {len(names)} names')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('kind', choices=('c', 'qt'))
    parser.add_argument('header')
    parser.add_argument('map')
    parser.add_argument('library', nargs='?')
    parser.add_argument('--cc', default='cc', help='the C compiler that preprocesses kirv.h')
    parser.add_argument('--write-map', action='store_true')
    args = parser.parse_args()
    if args.write_map:
        if args.kind != 'c':
            parser.error('--write-map writes the C library\'s map only')
        write_map(args)
        return 0
    if not args.library:
        parser.error('LIBRARY is needed unless --write-map')
    report = Report()
    (check_c if args.kind == 'c' else check_qt)(args, report)
    return 1 if report.faults else 0


if __name__ == '__main__':
    sys.exit(main())
