#!/usr/bin/env python3
"""The code's shape, counted from the sources.

  scripts/architecture.py layers   the libraries and what each links (markdown, from the CMake files)
  scripts/architecture.py check    the figures in CEILINGS, each against its ceiling, and the map in
                                   docs/architecture.md against the CMake files; exit 1 when one fails

A ceiling is lowered when the code gets better and never raised without a reason in the
commit that raises it.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "architecture.md"
BEGIN, END = "<!-- layers: made by scripts/architecture.py layers -->", "<!-- end of layers -->"

# figure -> (ceiling, what it counts)
CEILINGS = {
    "main_window_public_methods": (26, "public methods of MainWindow"),
    "main_window_fields": (27, "fields of MainWindow"),
    "stores_outside_the_run": (0, "calls that store a sample in a channel outside src/run and src/channels"),
    "hand_written_hand_backs": (11, "QMetaObject::invokeMethod calls in src and tools"),
    "direct_background_tasks": (0, "BackgroundTask made directly instead of a Task<T>"),
    "raw_threads": (0, "threads made outside Task<T> (a BackgroundTask) and the long-lived thread of common/worker.h"),
    "error_text_pointers": (0, "functions that report a failure through a QString* parameter"),
    "public_underscore_names_not_given": (0, "public names starting with _ that are not in scripts/given_names.txt"),
    "library_cycles_or_upward_links": (0, "links from a library to one of a layer above or its own"),
}

# The layers, lowest first; a library may link only libraries of lower layers.
LAYERS = [
    ("common", ["vorin_common"]),
    ("subsystems", ["vorin_device", "vorin_channels", "vorin_recording", "vorin_publishing", "vorin_updates", "vorin_plotting",
                       "vorin_colours"]),
    ("run", ["vorin_run"]),
    ("views and analysis", ["vorin_analysis", "vorin_plot_graphs", "vorin_widgets", "vorin_analysis_ui", "vorin_opened_run",
                            "vorin_preferences", "vorin_run_recorder", "vorin_energy_batch", "vorin_analyse_answers", "vorin_localhttp"]),
    ("window", ["vorin_app"]),
]


def sources(*patterns):
    for pattern in patterns:
        yield from sorted(ROOT.glob(pattern))


def text_of(path):
    return path.read_text(encoding="utf-8", errors="replace")


def links():
    """library -> (folder, [vorin libraries it links])"""
    out = {}
    for cmake in sources("src/*/CMakeLists.txt", "tools/CMakeLists.txt"):
        text = text_of(cmake)
        for target, body in re.findall(r"target_link_libraries\(\s*(vorin_\w+)\s+([^)]*)\)", text):
            deps = [d for d in re.findall(r"\bvorin_\w+", body)]
            out[target] = (cmake.parent.relative_to(ROOT).as_posix(), deps)
    return out


def layer_of(library):
    for rank, (_, members) in enumerate(LAYERS):
        if library in members:
            return rank
    return None


def layers_markdown():
    graph = links()
    rows = ["| layer | library | folder | links |", "|---|---|---|---|"]
    for name, members in LAYERS:
        for lib in members:
            if lib in graph:
                folder, deps = graph[lib]
            elif lib == "vorin_common":
                folder, deps = "src/common", []
            else:
                continue
            rows.append(f"| {name} | `{lib}` | `{folder}/` | {', '.join(f'`{d}`' for d in deps) or '—'} |")
    return "\n".join(rows)


def class_body(text, name):
    m = re.search(r"\nclass " + name + r"\b[^;{]*\{", text)
    if not m:
        return ""
    depth, i = 1, m.end()
    while depth and i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[m.end():i - 1]


def statements(body):
    """Top-level statements of a class body with the access section each is in."""
    section, depth, current, out = "private", 0, "", []
    for line in body.splitlines():
        stripped = re.sub(r"//.*", "", line).strip()
        if depth == 0:
            access = re.match(r"^(public|protected|private|signals|public slots|private slots)\s*:", stripped)
            if access:
                section = access.group(1)
                continue
        for ch in stripped:
            depth += {"{": 1, "}": -1}.get(ch, 0)
        current += " " + stripped
        if depth == 0 and (stripped.endswith(";") or stripped.endswith("}")):
            if current.strip():
                out.append((section, current.strip()))
            current = ""
    return out


def without_template_arguments(statement):
    """std::function<void(int)> f; is a field: the parentheses inside <...> are not a method's."""
    out, depth = "", 0
    for ch in statement:
        depth += {"<": 1, ">": -1}.get(ch, 0) if not out.endswith("operator") else 0
        if depth == 0 and ch != ">":
            out += ch
    return out


def main_window_figures():
    body = class_body(text_of(ROOT / "src/app/main_window.h"), "MainWindow")
    methods = fields = 0
    for section, statement in statements(body):
        if statement.startswith(("Q_OBJECT", "using ", "friend ", "static constexpr", "struct ", "enum ")) and "}" not in statement[-2:]:
            if not statement.startswith("struct "):
                continue
        if statement.startswith("struct "):
            fields += 1 if re.search(r"}\s*\w+_?\s*;$", statement) else 0
            continue
        is_method = "(" in without_template_arguments(statement).split("=")[0]
        if section == "public" and is_method:
            methods += 1
        elif section in ("private", "protected") and not is_method and not statement.startswith("static constexpr"):
            fields += 1
    return methods, fields


def count(pattern, *globs, exclude=()):
    total = 0
    for path in sources(*globs):
        rel = path.relative_to(ROOT).as_posix()
        if any(rel.startswith(e) for e in exclude):
            continue
        total += len(re.findall(pattern, re.sub(r"//[^\n]*", "", text_of(path))))
    return total


def given_names():
    return {line.strip() for line in text_of(ROOT / "scripts/given_names.txt").splitlines() if line.strip() and not line.startswith("#")}


def public_underscore_names_not_given():
    given, found = given_names(), []
    for header in sources("src/**/*.h", "tools/**/*.h"):
        text = text_of(header)
        for cls in re.findall(r"\nclass (\w+)\b[^;{]*\{", text):
            for section, statement in statements(class_body(text, cls)):
                m = re.search(r"\b(_[a-z][a-z0-9_]*)\s*\(", statement)
                if section == "public" and m and m.group(1) not in given:
                    found.append(f"{header.relative_to(ROOT)}: {m.group(1)}")
    return found


def upward_links():
    bad = []
    for lib, (_, deps) in links().items():
        rank = layer_of(lib)
        for dep in deps:
            dep_rank = layer_of(dep)
            if rank is None or dep_rank is None:
                bad.append(f"{lib} -> {dep}: not in a layer")
            elif dep_rank >= rank and not (dep_rank == rank and LAYERS[rank][1].index(dep) < LAYERS[rank][1].index(lib)):
                bad.append(f"{lib} -> {dep}")
    return bad


def figures():
    methods, fields = main_window_figures()
    stores = count(r"(?<!temp_widget)->\s*(?:restore_row|take_converted_row|update_data)\(|\.\s*(?:restore_row|take_converted_row|update_data)\(",
                   "src/**/*.cpp", "tools/**/*.cpp", exclude=("src/run/", "src/channels/"))
    return {
        "main_window_public_methods": (methods, []),
        "main_window_fields": (fields, []),
        "stores_outside_the_run": (stores, []),
        "hand_written_hand_backs": (count(r"QMetaObject::invokeMethod\(", "src/**/*.cpp", "src/**/*.h", "tools/**/*.cpp"), []),
        "direct_background_tasks": (count(r"make_unique<BackgroundTask>", "src/**/*.cpp", "tools/**/*.cpp"), []),
        "raw_threads": (count(r"std::thread\s*[({]|std::thread\s+\w+\s*[({]|thread_\s*=\s*std::thread|\bthread_\s*\(\s*\[|emplace_back\(work\)",
                              "src/**/*.cpp", "src/**/*.h", "tools/**/*.cpp", exclude=("src/common/background_task.h", "src/common/worker.h")), []),
        "error_text_pointers": (count(r"QString\s*\*\s*(?:error|why|reason)\b", "src/**/*.h", "tools/**/*.h"), []),
        "public_underscore_names_not_given": (len(found := public_underscore_names_not_given()), found),
        "library_cycles_or_upward_links": (len(bad := upward_links()), bad),
    }


def check():
    failed = False
    for key, (value, details) in figures().items():
        ceiling, what = CEILINGS[key]
        mark = "ok  " if value <= ceiling else "OVER"
        failed |= value > ceiling
        print(f"{mark} {value:5d} (ceiling {ceiling:3d})  {what}")
        for d in details:
            print(f"           {d}")
    doc = text_of(DOC)
    if BEGIN not in doc or END not in doc:
        print("OVER docs/architecture.md has no layers section")
        return 1
    shown = doc.split(BEGIN, 1)[1].split(END, 1)[0].strip()
    if shown != layers_markdown():
        print("OVER docs/architecture.md's layers differ from the CMake files (scripts/architecture.py layers prints them)")
        failed = True
    else:
        print("ok        docs/architecture.md's layers are the CMake files'")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["layers"]:
        print(layers_markdown())
        sys.exit(0)
    if sys.argv[1:] == ["check"]:
        sys.exit(check())
    print(__doc__)
    sys.exit(2)
