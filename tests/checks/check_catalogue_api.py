#!/usr/bin/env python3
"""The catalogue's endpoints, as the code has them and as docs/catalogue-api.md
writes them down, are the same.

   check_catalogue_api.py ROOT          checks the tree under ROOT
   check_catalogue_api.py --self-test   shows that it catches a mismatch

Read from the code:
- the client (catalogue/*.cpp): every request's method and path. A request
  is an HttpRequest whose .path is set (POST when its .post is set true,
  GET otherwise), or a call of a function that passes one of its parameters
  on as such a path (apiGet, apiPost, found as they are written). A path is
  a string literal, a named string constant, or either joined with '+' to
  other values: each other value is a variable part, written {} here.
- the stand-in (devkit/standin/*.cpp): every route given to the HTTP library
  (.Get("/control/x"), a regular expression's groups being variable parts)
  other than a catch-all, and every `method == "GET" && path == "/api/x"` of
  its dispatch (a prefix test, path.rfind("/api/x/", 0) == 0, counts as one
  variable part after the prefix). Paths under /control/ are its control interface; the rest is
  the catalogue it imitates.
- the document: every heading or first table cell that opens with a method
  and a path in backticks (### `GET /api/groups`, | `DELETE /control/faults` |),
  each once; a link or a mention in a sentence is not a declaration.
  Those under a level-2 heading that names the control interface are the
  control interface; all others are the catalogue's. A variable part is
  written in braces ({user}).

A query string is not part of an endpoint.

The check fails, naming the endpoint and where it was found, when the client
or the stand-in has an endpoint the document lacks, the document names one
that neither has, or the client uses one the stand-in does not serve; and
when it cannot read a path the code builds, finds no endpoint at all, or the
document declares one endpoint twice."""

import os
import re
import shutil
import sys
import tempfile

DOCUMENT = "docs/catalogue-api.md"
CLIENT = "catalogue"
STANDIN = "devkit/standin"
CONTROL_PREFIX = "/control/"
METHODS = ("GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS")
LITERAL = re.compile(r"\$S(\d+)\$")
ANY_METHOD = "*"


# ------------------------------------------------------------ reading C++

class Source:
    """One C++ file with its comments removed and each string literal
    replaced by a token $S<n>$ (its text kept in .literals), so that the
    patterns below never match inside a comment or a text. Line numbers
    are kept."""

    def __init__(self, path, name):
        self.name = name
        with open(path, encoding="utf-8") as f:
            self.code, self.literals = self._scan(f.read())

    def _scan(self, text):
        out, literals, i, n = [], [], 0, len(text)
        while i < n:
            c = text[i]
            if text.startswith("//", i):
                end = text.find("\n", i)
                i = n if end < 0 else end
            elif text.startswith("/*", i):
                end = text.find("*/", i + 2)
                end = n if end < 0 else end + 2
                out.append("\n" * text.count("\n", i, end))
                i = end
            elif c == "R" and text.startswith('"', i + 1) and re.search(r"(?:^|\W)(?:u8|u|U|L)?$", text[max(0, i - 3):i]):
                open_paren = text.find("(", i + 2)
                end_mark = ")" + text[i + 2:open_paren] + '"'
                end = text.find(end_mark, open_paren)
                end = n if end < 0 else end
                literals.append(text[open_paren + 1:end])
                out.append(f"$S{len(literals) - 1}$" + "\n" * text.count("\n", i, end))
                i = end + len(end_mark)
            elif c == '"' or (c == "'" and not (i and text[i - 1].isalnum())):
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                if c == '"':
                    literals.append(re.sub(r"\\(.)", r"\1", text[i + 1:j]))
                    out.append(f"$S{len(literals) - 1}$")
                else:
                    out.append("' '")
                i = j + 1
            else:
                out.append(c)
                i += 1
        return "".join(out), literals

    def line_of(self, position):
        return self.code.count("\n", 0, position) + 1

    def where(self, position):
        return f"{self.name}:{self.line_of(position)}"

    def text_of(self, token):
        found = LITERAL.fullmatch(token.strip())
        return self.literals[int(found.group(1))] if found else None


def sources(root, folder):
    full = os.path.join(root, folder)
    if not os.path.isdir(full):
        return []
    return [Source(os.path.join(full, name), f"{folder}/{name}")
            for name in sorted(os.listdir(full)) if name.endswith(".cpp")]


def matching_close(code, start, opening, closing_mark):
    """Where the bracket opened at start closes (literals are tokens already)."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == opening:
            depth += 1
        elif code[i] == closing_mark:
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def split_top(text, mark, angles=False):
    """text split at each mark outside brackets (and outside <> when angles:
    a parameter list's templates)."""
    opening, closing_marks = ("([{<", ")]}>") if angles else ("([{", ")]}")
    parts, depth, current = [], 0, ""
    for c in text:
        if c in opening:
            depth += 1
        elif c in closing_marks:
            depth -= 1
        if c == mark and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return parts


def normal(path):
    """An endpoint's path for comparison: no query string, each variable
    part written {}."""
    return re.sub(r"\{[^}]*\}", "{}", path.split("?", 1)[0])


# ------------------------------------------------------------ the client

FUNCTION = re.compile(r"^(?![ \t#])[\w:<>,*& \t]*?\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?\{", re.M)
PATH_SET = re.compile(r"(\w*)\s*\.\s*path\b\s*=(?!=)\s*([^;,}]+)")
CONSTANT = re.compile(r"\b(?:const|constexpr)\b[^;=({]*?\b(\w+)\s*(?:=\s*|\{\s*)((?:\$S\d+\$\s*)+)[;}]")


def parameter_names(text):
    names = []
    for part in split_top(text, ",", angles=True):
        found = re.search(r"(\w+)\s*(?:=.*)?$", part.strip(), re.S)
        if part.strip() and found:
            names.append(found.group(1))
    return names


class Function:
    def __init__(self, source, match):
        self.source = source
        self.name = match.group(1)
        self.parameters = parameter_names(match.group(2))
        self.start = match.end() - 1
        self.end = matching_close(source.code, self.start, "{", "}")
        self.body = source.code[self.start:self.end + 1]


def functions(source):
    return [Function(source, m) for m in FUNCTION.finditer(source.code)
            if m.group(1) not in ("if", "for", "while", "switch", "catch", "namespace")]


def evaluate(expression, source, constants):
    """The path an expression builds, or None when it does not start with a
    path of its own."""
    pieces = []
    for part in split_top(expression, "+"):
        part = part.strip()
        part = re.sub(r"^std::string(?:_view)?\s*\((.*)\)$", r"\1", part, flags=re.S).strip()
        if re.fullmatch(r"(?:\$S\d+\$\s*)+", part):
            pieces.append("".join(source.literals[int(n)] for n in LITERAL.findall(part)))
        elif part in constants:
            pieces.append(constants[part])
        else:
            pieces.append(None)
    if not pieces or pieces[0] is None or not pieces[0].startswith("/"):
        return None
    return "".join("{}" if piece is None else piece for piece in pieces)


def request_method(function, variable, position):
    """POST when the request's .post is set true, GET otherwise."""
    if variable:
        posted = re.search(r"\b" + re.escape(variable) + r"\s*\.\s*post\s*=\s*true\b", function.body)
    else:  # a designated initialiser: the braces around it
        opened = function.source.code.rfind("{", function.start, position)
        group = function.source.code[opened:matching_close(function.source.code, opened, "{", "}") + 1]
        posted = re.search(r"\.\s*post\s*=\s*true\b", group)
    return "POST" if posted else "GET"


def client_endpoints(root):
    """{(method, path): first place} and problems."""
    files = sources(root, CLIENT)
    constants = {}
    for source in files:
        for m in CONSTANT.finditer(source.code):
            constants[m.group(1)] = "".join(source.literals[int(n)] for n in LITERAL.findall(m.group(2)))
    every_function = [f for source in files for f in functions(source)]

    found, problems = {}, []
    helpers = {}  # function name -> (index of its path parameter, method)

    def add(method, path, where):
        found.setdefault((method, normal(path)), where)

    for function in every_function:
        for m in PATH_SET.finditer(function.body):
            variable, expression = m.group(1), m.group(2).strip()
            position = function.start + m.start()
            method = request_method(function, variable, position)
            path = evaluate(expression, function.source, constants)
            if path is not None:
                add(method, path, function.source.where(position))
            elif expression in function.parameters:
                helpers[function.name] = (function.parameters.index(expression), method)
            else:
                problems.append(f"{function.source.where(position)}: cannot read the request path `{expression}`")

    # A request path set where no function was recognised would be missed.
    for source in files:
        spans = [(f.start, f.end) for f in every_function if f.source is source]
        for m in PATH_SET.finditer(source.code):
            if not any(start <= m.start() <= end for start, end in spans):
                problems.append(f"{source.where(m.start())}: a request path set outside any function the check reads")

    # Calls of the helpers; a caller that passes its own parameter on is a
    # helper too.
    calls_read = set()
    changed = True
    while changed:
        changed = False
        for function in every_function:
            for name, (index, method) in list(helpers.items()):
                for m in re.finditer(r"(\w+)?[\s*&]*\b" + re.escape(name) + r"\s*\(", function.body):
                    if m.group(1) and m.group(1) not in ("return", "co_return"):
                        continue  # a declaration, not a call
                    position = function.start + m.end() - 1
                    if (position, name) in calls_read:
                        continue
                    end = matching_close(function.source.code, position, "(", ")")
                    arguments = split_top(function.source.code[position + 1:end], ",")
                    calls_read.add((position, name))
                    if index >= len(arguments):
                        continue  # a default argument: no path of its own
                    argument = arguments[index].strip()
                    path = evaluate(argument, function.source, constants)
                    if path is not None:
                        add(method, path, function.source.where(position))
                    elif argument in function.parameters:
                        if function.name not in helpers:
                            helpers[function.name] = (function.parameters.index(argument), method)
                            changed = True
                    else:
                        problems.append(f"{function.source.where(position)}: cannot read the path `{argument}` "
                                        f"given to {name}")
    if not found:
        problems.append(f"{CLIENT}/: found no request of the client: the check no longer reads how it writes them")
    return found, problems


# ------------------------------------------------------------ the stand-in

ROUTE = re.compile(r"\.\s*(Get|Post|Put|Delete|Patch|Options)\s*\(\s*([^,)]*)")
REGEX_GROUP = re.compile(r"\((?:[^()\\]|\\.)*\)")


def standin_endpoints(root):
    """{(method, path): first place} and problems."""
    found, problems = {}, []
    for source in sources(root, STANDIN):
        for m in ROUTE.finditer(source.code):
            pattern = source.text_of(m.group(2))
            if pattern is None:
                problems.append(f"{source.where(m.start())}: cannot read the route `{m.group(2).strip()}`")
                continue
            path = REGEX_GROUP.sub("{}", pattern)
            if not path.startswith("/"):
                continue  # a catch-all, dispatched below
            if re.search(r"[.*+?\[\]^$|\\]", path):
                problems.append(f"{source.where(m.start())}: cannot read the route `{pattern}`")
                continue
            found.setdefault((m.group(1).upper(), normal(path)), source.where(m.start()))
        for m in re.finditer(r"\bif\s*\(", source.code):
            start = m.end() - 1
            condition = source.code[start:matching_close(source.code, start, "(", ")") + 1]
            methods, paths = [], []
            for token in LITERAL.finditer(condition):
                text = source.literals[int(token.group(1))]
                before = condition[:token.start()].rstrip()
                if text in METHODS and before.endswith("=="):
                    methods.append(text)
                elif text.startswith("/") and before.endswith("=="):
                    paths.append(text)
                elif text.startswith("/") and re.search(r"(?:starts_with|rfind)\s*\($", before):
                    paths.append(text + "{}")
            for path in paths:
                for method in methods or [ANY_METHOD]:
                    found.setdefault((method, normal(path)), source.where(m.start()))
    if not any(not path.startswith(CONTROL_PREFIX) for _, path in found):
        problems.append(f"{STANDIN}/: found no catalogue path the stand-in serves: the check no longer reads its dispatch")
    return found, problems


# ------------------------------------------------------------ the document

DECLARATION = re.compile(r"^(?:#{2,6}\s+|\|\s*)`(" + "|".join(METHODS) + r") (/[^`\s]*)`")


def documented(root):
    """{(method, path): place} for the catalogue and for the control
    interface, and problems."""
    catalogue, control, problems = {}, {}, []
    path = os.path.join(root, DOCUMENT)
    if not os.path.exists(path):
        return catalogue, control, [f"{DOCUMENT}: missing"]
    section, in_fence = "", False
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            if line.startswith("```"):
                in_fence = not in_fence
            if in_fence:
                continue
            if line.startswith("## "):
                section = line[3:].strip().lower()
            m = DECLARATION.match(line)
            if m:
                target = control if "control interface" in section else catalogue
                endpoint = (m.group(1), normal(m.group(2)))
                if endpoint in target:
                    # A second declaration would keep the endpoint listed
                    # after the first one is removed.
                    problems.append(f"{DOCUMENT}:{number}: declares `{endpoint[0]} {endpoint[1]}` again "
                                    f"(first at {target[endpoint]}); link to it instead")
                else:
                    target[endpoint] = f"{DOCUMENT}:{number}"
    return catalogue, control, problems


# ------------------------------------------------------------ the check

def serves(served, endpoint):
    method, path = endpoint
    return endpoint in served or (ANY_METHOD, path) in served


def check(root):
    client, problems = client_endpoints(root)
    standin, standin_problems = standin_endpoints(root)
    problems += standin_problems
    doc_catalogue, doc_control, doc_problems = documented(root)
    problems += doc_problems

    def name(endpoint):
        return f"`{endpoint[0]} {endpoint[1]}`"

    standin_catalogue = {e: w for e, w in standin.items() if not e[1].startswith(CONTROL_PREFIX)}
    standin_control = {e: w for e, w in standin.items() if e[1].startswith(CONTROL_PREFIX)}

    for endpoint, where in sorted(client.items()):
        if endpoint not in doc_catalogue:
            problems.append(f"{where}: the client uses {name(endpoint)}, which {DOCUMENT} does not document")
        if not serves(standin_catalogue, endpoint):
            problems.append(f"{where}: the client uses {name(endpoint)}, which the stand-in does not serve")
    for endpoint, where in sorted(standin_catalogue.items()):
        documented_here = (endpoint in doc_catalogue if endpoint[0] != ANY_METHOD
                           else any(path == endpoint[1] for _, path in doc_catalogue))
        if not documented_here:
            problems.append(f"{where}: the stand-in serves {name(endpoint)}, which {DOCUMENT} does not document")
    for endpoint, where in sorted(standin_control.items()):
        if endpoint not in doc_control:
            problems.append(f"{where}: the stand-in's control interface has {name(endpoint)}, which the "
                            f"control interface section of {DOCUMENT} does not document")
    for endpoint, where in sorted(doc_catalogue.items()):
        if endpoint not in client and not serves(standin_catalogue, endpoint):
            problems.append(f"{where}: documents {name(endpoint)}, which neither the client nor the stand-in has")
    for endpoint, where in sorted(doc_control.items()):
        if endpoint not in standin_control:
            problems.append(f"{where}: documents {name(endpoint)}, which the stand-in's control interface does not have")
    return problems, client, standin


# ------------------------------------------------------------ self-test

FIXTURE = {
    "catalogue/requests.cpp": """
// A helper: its path is given by the caller. "/api/not-a-request" in a comment.
ApiGetResult apiGet(const Settings& settings, const std::string& token,
                    const std::string& path) {
    HttpRequest request;
    request.path = path;
    return send(settings, request);
}
ApiPostResult apiPost(const Settings& settings, const std::string& path, const json& body) {
    HttpRequest request;
    request.post = true;
    request.path = path;
    return send(settings, request);
}
""",
    "catalogue/calls.cpp": """
const char* const bookPath = "/api/ab";
Error gate(const Settings& settings) {
    HttpRequest request;  // no token
    request.path = "/api/download-info";
    return send(settings, request);
}
void calls(const Settings& settings, const std::string& id, int page) {
    apiGet(settings, token, bookPath);
    apiPost(settings, bookPath, json{});
    apiGet(settings, token, "/api/groups?page=" + std::to_string(page));
    apiPost(settings, "/api/peers/" + id, json{});
    const std::string text = "/api/in-a-text";
}
""",
    "devkit/standin/standin.cpp": """
void start(Server& server) {
    server->Get(".*", serve);
    server->Post(".*", serve);
}
Response answer(const Request& request) {
    if (method == "GET" && path == "/api/download-info") return info();
    if (method == "GET" && path == "/api/groups") return groups();
    if ((method == "GET" || method == "POST") && path == "/api/ab") return book();
    if (method == "POST" && path.rfind("/api/peers/", 0) == 0) return peer();
    if (!fault.path.empty() && fault.path != request.path) return none();
    return notFound();
}
""",
    "devkit/standin/control.cpp": """
void routes(Server& server) {
    server.Get("/control/requests", list);
    server.Get(R"(/control/totp/([^/]+))", code);
}
""",
    DOCUMENT: """# The catalogue's API

## Catalogue endpoints

### `GET /api/download-info`
### `GET /api/groups`

| Endpoint | What |
|---|---|
| `GET /api/ab` | read |
| `POST /api/ab` | write |
| `POST /api/peers/{id}` | record |

Stand-in only: `GET /api/not-documented-here` in a sentence is no declaration.

## The stand-in's control interface

| `GET /control/requests` | list |
| `GET /control/totp/{user}` | a code |

```
### `GET /api/in-a-fence` is not read
```
""",
}

# Each case: what it changes (file, text replaced, replacement) and a part
# of the problem the check must report.
CASES = [
    ("the document lacks an endpoint the client uses",
     (DOCUMENT, "### `GET /api/groups`\n", ""),
     "catalogue/calls.cpp:11: the client uses `GET /api/groups`, which docs/catalogue-api.md does not document"),
    ("the document names an endpoint neither has",
     (DOCUMENT, "| `POST /api/ab` | write |", "| `POST /api/ab` | write |\n| `DELETE /api/ab` | gone |"),
     "docs/catalogue-api.md:12: documents `DELETE /api/ab`, which neither the client nor the stand-in has"),
    ("the client uses an endpoint the stand-in does not serve",
     ("devkit/standin/standin.cpp", 'method == "POST" && path.rfind', 'method == "PUT" && path.rfind'),
     "catalogue/calls.cpp:12: the client uses `POST /api/peers/{}`, which the stand-in does not serve"),
    ("the stand-in has a control path the document lacks",
     ("devkit/standin/control.cpp", '    server.Get("/control/requests", list);\n',
      '    server.Get("/control/requests", list);\n    server.Delete("/control/requests", clear);\n'),
     "devkit/standin/control.cpp:4: the stand-in's control interface has `DELETE /control/requests`, which"),
    ("a control path documented with the catalogue's",
     (DOCUMENT, "| `GET /control/requests` | list |\n", ""),
     "the stand-in's control interface has `GET /control/requests`, which the control interface section"),
    ("an endpoint declared twice",
     (DOCUMENT, "### `GET /api/groups`\n", "### `GET /api/groups`\n### `GET /api/groups`\n"),
     "docs/catalogue-api.md:7: declares `GET /api/groups` again (first at docs/catalogue-api.md:6)"),
    ("a path the check cannot read",
     ("catalogue/calls.cpp", '"/api/groups?page=" + std::to_string(page)', "groupPath(page)"),
     "catalogue/calls.cpp:11: cannot read the path `groupPath(page)` given to apiGet"),
]


def write_tree(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    failures = []
    root = tempfile.mkdtemp(prefix="catalogue-api-")
    try:
        write_tree(root, FIXTURE)
        problems, client, standin = check(root)
        expected_client = {("GET", "/api/download-info"), ("GET", "/api/ab"), ("POST", "/api/ab"),
                           ("GET", "/api/groups"), ("POST", "/api/peers/{}")}
        if problems or set(client) != expected_client:
            failures.append("the consistent tree: problems " + repr(problems) + ", client endpoints " +
                            repr(sorted(client)))
        for description, (name, old, new), expected in CASES:
            shutil.rmtree(root)
            os.makedirs(root)
            files = dict(FIXTURE)
            if old not in files[name]:
                failures.append(f"{description}: the fixture lacks {old!r}")
                continue
            files[name] = files[name].replace(old, new, 1)
            write_tree(root, files)
            problems = check(root)[0]
            if not any(expected in problem for problem in problems):
                failures.append(f"{description}: expected {expected!r}, got {problems!r}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("the check does not catch what it must:\n  " + "\n  ".join(failures))
        return 1
    print(f"the check passes a consistent tree and catches {len(CASES)} kinds of mismatch")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems, client, standin = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(client)} client endpoints and {len(standin)} stand-in endpoints agree with {DOCUMENT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
