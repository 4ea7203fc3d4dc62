"""public_names.py -- the names the public headers export and the names the
linker version scripts list, read however the declarations are laid out.

kirv.h is read through the C preprocessor, so a declaration may span lines,
carry comments anywhere or come out of a macro; the Qt header and the maps are
read by a small tokenizer (their syntax is simple and fixed)."""
import os
import re
import subprocess

_TOKEN = re.compile(r'"(?:\\.|[^"\\])*"|[A-Za-z_][A-Za-z_0-9]*|::|\.\.\.|\S')
_EXPORT_ATTRIBUTE = '__attribute__((visibility("default")))'


def _read(path):
    with open(path) as text:
        return text.read()


def _strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', ' ', text)


def _drop_attributes(tokens):
    """tokens without any __attribute__((...)) group."""
    out, i = [], 0
    while i < len(tokens):
        if tokens[i] == '__attribute__':
            depth, i = 0, i + 1
            while i < len(tokens):
                depth += {'(': 1, ')': -1}.get(tokens[i], 0)
                i += 1
                if depth == 0:
                    break
            continue
        out.append(tokens[i])
        i += 1
    return out


def _is_identifier(token):
    return re.fullmatch(r'[A-Za-z_][A-Za-z_0-9]*', token) is not None


def declared_name(tokens):
    """The name a C declaration (its tokens, without the ';') declares: a
    function, a pointer to a function, an array or a plain variable."""
    tokens = _drop_attributes(tokens)
    if '(' in tokens:
        first = tokens.index('(')
        if first + 1 < len(tokens) and tokens[first + 1] == '*':
            # Pointer to a function: the name sits inside the first parentheses.
            return next(t for t in tokens[first + 1:] if _is_identifier(t))
        return tokens[first - 1]
    for stop in ('[', '='):
        if stop in tokens:
            tokens = tokens[:tokens.index(stop)]
    return [t for t in tokens if _is_identifier(t)][-1]


def _preprocessed_own_text(header, compiler):
    """The header after the C preprocessor, with what it includes from its own
    folder (a public header it pulls in) but not the system's headers."""
    include_root = os.path.dirname(os.path.dirname(os.path.abspath(header)))
    out = subprocess.run([compiler, '-E', '-x', 'c', '-I', include_root, header],
                         check=True, capture_output=True, text=True).stdout
    own, keep = [], True
    own_folder = os.path.dirname(os.path.realpath(header)) + os.sep
    for line in out.splitlines():
        marker = re.match(r'#\s*\d+\s+"([^"]*)"', line)
        if marker:
            path = os.path.realpath(marker.group(1))
            keep = os.path.isfile(path) and path.startswith(own_folder)
        elif keep and not line.startswith('#'):
            own.append(line)
    return '\n'.join(own)


def c_header_names(header, compiler='cc'):
    """The names kirv.h exports: every declaration that KIRV_EXTERN marks
    (after the preprocessor: extern with default visibility)."""
    tokens = _TOKEN.findall(_preprocessed_own_text(header, compiler))
    marker = _TOKEN.findall(_EXPORT_ATTRIBUTE)
    names, i = [], 0
    while i < len(tokens):
        if tokens[i] == 'extern' and tokens[i + 1:i + 1 + len(marker)] == marker:
            end, depth = i, 0
            while end < len(tokens) and not (tokens[end] == ';' and depth == 0):
                depth += {'(': 1, ')': -1, '{': 1, '}': -1}.get(tokens[end], 0)
                end += 1
            names.append(declared_name(tokens[i + 1:end]))
            i = end
        i += 1
    return names


def _matching_brace(tokens, open_index):
    depth = 0
    for i in range(open_index, len(tokens)):
        depth += {'{': 1, '}': -1}.get(tokens[i], 0)
        if depth == 0:
            return i
    raise ValueError('unbalanced braces')


class QtApi:
    """What kirv_qt.h exports: its classes (name -> member function names,
    and whether the class carries Q_OBJECT) and its free functions."""

    def __init__(self):
        self.classes = {}
        self.qobject_classes = set()
        self.functions = []


def qt_header_names(header, macro='KIRV_QT_EXPORT'):
    tokens = _TOKEN.findall(_strip_comments(
        re.sub(r'^\s*#.*(?:\\\n.*)*', ' ', _read(header), flags=re.M)))
    api, i = QtApi(), 0
    while i < len(tokens):
        if tokens[i] == 'class' and tokens[i + 1] == macro:
            name = tokens[i + 2]
            body_start = tokens.index('{', i)
            body_end = _matching_brace(tokens, body_start)
            body = tokens[body_start + 1:body_end]
            api.classes[name] = _member_functions(body)
            if 'Q_OBJECT' in body:
                api.qobject_classes.add(name)
            i = body_end
        elif tokens[i] == macro:
            end = tokens.index(';', i)
            api.functions.append(declared_name(tokens[i + 1:end]))
            i = end
        i += 1
    return api


def _member_functions(body):
    """The member functions a class body declares (~Name for a destructor)."""
    members, statement = [], []
    for token in body:
        if token in (';', '{', '}') or (token == ':' and statement
                                         and statement[-1] in ('public', 'private', 'protected',
                                                               'slots', 'signals')):
            if '(' in statement:
                at = statement.index('(')
                name = statement[at - 1]
                if at >= 2 and statement[at - 2] == '~':
                    name = '~' + name
                members.append(name)
            statement = []
        else:
            statement.append(token)
    return members


def map_entries(map_file):
    """The global entries of a version script: (C names, C++ patterns).  A
    C++ pattern keeps its quotes when it is an exact (quoted) name."""
    tokens = _TOKEN.findall(_strip_comments(_read(map_file)))
    c_names, cpp_patterns = [], []
    section, in_cpp, i = None, False, 0
    while i < len(tokens):
        token = tokens[i]
        if token in ('global', 'local') and tokens[i + 1] == ':':
            section, i = token, i + 2
            continue
        if token == 'extern' and tokens[i + 1] == '"C++"':
            in_cpp, i = True, i + 3  # extern "C++" {
            continue
        if token == '}' and in_cpp:
            in_cpp = False
        elif section == 'global' and token not in (';', '{', '}'):
            # A C++ pattern may be several tokens (Name::*); join up to the ';'.
            end = tokens.index(';', i)
            entry = ''.join(tokens[i:end])
            (cpp_patterns if in_cpp else c_names).append(entry)
            i = end
        i += 1
    return c_names, cpp_patterns


def qt_map_patterns(api):
    """The C++ patterns libkirv_qt's version script must hold for the API:
    every member of each exported class, its vtable and its type information
    (the free functions are listed by their exact demangled signatures)."""
    patterns = []
    for name in api.classes:
        patterns += [f'{name}::*', f'"vtable for {name}"', f'"typeinfo for {name}"',
                     f'"typeinfo name for {name}"']
    return patterns
