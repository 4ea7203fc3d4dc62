#!/usr/bin/env python3
"""check_exports_test.py -- the export check reads declarations however they
are laid out, passes a library whose header, map and exports agree, and names
the symbol when they drift apart or a GNU-unique object is exported.  Each
case builds a small shared library in a temporary directory."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_exports.py')
sys.path.insert(0, HERE)
import public_names  # noqa: E402

C_HEADER = """\
/* A header whose declarations span lines and hold comments. */
#define KIRV_EXTERN extern __attribute__((visibility("default")))
#define SLOTS 4
typedef int (*Callback)(int handle);
KIRV_EXTERN int
    t_open(const char *name,   /* a comment inside */
           int flags);
KIRV_EXTERN const char *t_names[SLOTS];
KIRV_EXTERN int (*t_hook)(void *object,
                          void (*post)(void *object));
KIRV_EXTERN int t_count;
KIRV_EXTERN char *t_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
KIRV_EXTERN int t_set(Callback callback);
int t_not_exported(void);
"""
C_NAMES = ['t_open', 't_names', 't_hook', 't_count', 't_format', 't_set']
C_SOURCE = """\
#include <stddef.h>
#include "t/t.h"
int t_open(const char *name, int flags) { return name != NULL && flags; }
const char *t_names[SLOTS];
int (*t_hook)(void *object, void (*post)(void *object));
int t_count;
char *t_format(const char *format, ...) { (void)format; return NULL; }
int t_set(Callback callback) { return callback != NULL; }
"""
UNIQUE_SOURCE = """\
__attribute__((visibility("default"))) inline int &counter() { static int count; return count; }
extern "C" __attribute__((visibility("default"))) int t_count_up() { return ++counter(); }
"""

QT_HEADER = """\
#define KIRV_QT_EXPORT __attribute__((visibility("default")))
class KIRV_QT_EXPORT Widget {
  public:
    /* Widget takes a size. */
    explicit Widget(int size);
    virtual ~Widget();
    virtual int size() const;
  private:
    int size_;
};
KIRV_QT_EXPORT int make_widgets(Widget *first, int count);
"""
QT_SOURCE = """\
#include "t/t_qt.h"
Widget::Widget(int size) : size_(size) {}
Widget::~Widget() {}
int Widget::size() const { return size_; }
int make_widgets(Widget *first, int count) { return first ? count + first->size() : 0; }
__attribute__((visibility("default"))) int helper_not_in_header(int x) { return x + 1; }
"""
QT_MAP = """\
/* the test library's exports */
{
  global:
    extern "C++" {
      Widget::*;
      "vtable for Widget";
      "typeinfo for Widget";
      "typeinfo name for Widget";
      "make_widgets(Widget*, int)";
    };
  local: *;
};
"""


class ExportCheck(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.dir = self.work.name
        os.makedirs(os.path.join(self.dir, 'include', 't'))

    def tearDown(self):
        self.work.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, 'w') as out:
            out.write(text)
        return path

    def read(self, path):
        with open(path) as text:
            return text.read()

    def library(self, sources, map_file=None, cxx=False):
        """A shared library of the sources, hidden by default, linked with map_file."""
        compiler = os.environ.get('CXX', 'c++') if cxx else os.environ.get('CC', 'cc')
        out = os.path.join(self.dir, 'libt.so')
        command = [compiler, '-shared', '-fPIC', '-fvisibility=hidden',
                   '-I', os.path.join(self.dir, 'include'), '-o', out] + sources
        if map_file:
            command.append('-Wl,--version-script=' + map_file)
        subprocess.run(command, check=True)
        return out

    def check(self, *args):
        result = subprocess.run([sys.executable, CHECK] + list(args), capture_output=True,
                                text=True)
        return result.returncode, result.stdout + result.stderr

    def c_setup(self):
        header = self.write('include/t/t.h', C_HEADER)
        source = self.write('t.c', C_SOURCE)
        map_file = os.path.join(self.dir, 't.map')
        code, out = self.check('c', header, map_file, '--write-map')
        self.assertEqual(code, 0, out)
        return header, source, map_file

    def test_declarations_are_read_however_laid_out(self):
        header = self.write('include/t/t.h', C_HEADER)
        self.assertEqual(public_names.c_header_names(header), C_NAMES)

    def test_names_of_a_public_header_it_includes_count(self):
        self.write('include/t/t_more.h', 'KIRV_EXTERN int t_more(void);\n')
        header = self.write('include/t/t.h', '#include <stdio.h>\n' + C_HEADER
                            + '#include "t/t_more.h"\n')
        self.assertEqual(public_names.c_header_names(header), C_NAMES + ['t_more'])

    def test_written_map_and_library_agree(self):
        header, source, map_file = self.c_setup()
        code, out = self.check('c', header, map_file, self.library([source], map_file))
        self.assertEqual(code, 0, out)
        self.assertIn('6 names declared, 6 in the map, 6 exported', out)

    def test_map_without_a_declared_name(self):
        header, source, map_file = self.c_setup()
        text = self.read(map_file).replace('    t_count;\n', '')
        self.write('t.map', text)
        code, out = self.check('c', header, map_file, self.library([source], map_file))
        self.assertEqual(code, 1, out)
        self.assertIn('declared in the header but not in the map: t_count', out)
        self.assertIn('declared but not defined (or only weakly): t_count', out)

    def test_map_with_a_name_the_header_lacks(self):
        header, source, map_file = self.c_setup()
        self.write('t.map', self.read(map_file).replace('t_set;', 't_set;\n    t_gone;'))
        code, out = self.check('c', header, map_file, self.library([source], map_file))
        self.assertEqual(code, 1, out)
        self.assertIn('in the map but not declared in the header: t_gone', out)

    def test_library_without_map_exports_too_much(self):
        header, source, map_file = self.c_setup()
        extra = self.write('extra.c', '__attribute__((visibility("default"))) int t_extra(void)'
                           ' { return 0; }\n')
        code, out = self.check('c', header, map_file, self.library([source, extra]))
        self.assertEqual(code, 1, out)
        self.assertIn('exported but not declared in the header: t_extra', out)

    def test_gnu_unique_object_is_named(self):
        header, source, map_file = self.c_setup()
        unique = self.write('unique.cpp', UNIQUE_SOURCE)
        obj = os.path.join(self.dir, 't.o')
        subprocess.run([os.environ.get('CC', 'cc'), '-c', '-fPIC', '-fvisibility=hidden', '-I',
                        os.path.join(self.dir, 'include'), source, '-o', obj], check=True)
        code, out = self.check('c', header, map_file, self.library([obj, unique], cxx=True))
        self.assertEqual(code, 1, out)
        self.assertIn('GNU-unique object exported: _ZZ7countervE5count', out)

    def test_qt_header_map_and_library_agree(self):
        header = self.write('include/t/t_qt.h', QT_HEADER)
        map_file = self.write('t_qt.map', QT_MAP)
        source = self.write('t_qt.cpp', QT_SOURCE)
        code, out = self.check('qt', header, map_file, self.library([source], map_file, cxx=True))
        self.assertEqual(code, 0, out)
        self.assertIn('1 classes and 1 functions declared', out)

    def test_qt_drift_names_the_entry(self):
        header = self.write('include/t/t_qt.h', QT_HEADER)
        map_file = self.write('t_qt.map', QT_MAP.replace('      "typeinfo for Widget";\n', ''))
        source = self.write('t_qt.cpp', QT_SOURCE)
        code, out = self.check('qt', header, map_file, self.library([source], cxx=True))
        self.assertEqual(code, 1, out)
        self.assertIn('pattern the map lacks: "typeinfo for Widget"', out)
        self.assertIn('exported but not declared in the header: helper_not_in_header(int)', out)


if __name__ == '__main__':
    unittest.main()
