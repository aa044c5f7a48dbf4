#!/usr/bin/python3
"""Checks that a shared librating exports the public API and nothing else.

Usage: check-exports.py LIBRARY INCLUDE-DIR

The public names are the identifiers of the headers in INCLUDE-DIR/rating/
(comments and string literals left out). Every defined dynamic symbol of
LIBRARY (nm -D --defined-only, demangled with c++filt) must be one of:
  - a C function or object declared in those headers (rating_rate);
  - a C++ symbol in namespace rating (a function, a member, a class's vtable or
    typeinfo) whose every `rating::NAME` is a public name;
  - an instantiation of the C++ standard library's templates (std::,
    __gnu_cxx::) whose every `rating::NAME` is a public name;
  - the sanitizers' own symbols, in a sanitizer build.
Every public header must also declare its contents with default visibility
(#pragma GCC visibility push(default) ... pop), which is what exports them.
Prints the offending symbols and exits with 1 when any is found.
"""
import pathlib
import re
import subprocess
import sys

# Prefixes of the demangled names of symbols that belong to a class or function.
SPECIAL = ("typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ", "construction vtable for ",
           "non-virtual thunk to ", "virtual thunk to ", "guard variable for ", "TLS init function for ",
           "TLS wrapper function for ")
# What a sanitizer build adds to every shared object.
SANITIZER = re.compile(r"^_*(asan|odr_asan|ubsan|sanitizer|lsan)")
# Symbols of the linker and the C runtime start files.
RUNTIME = {"_init", "_fini", "_edata", "_end", "__bss_start"}
PUSH = "#pragma GCC visibility push(default)"
POP = "#pragma GCC visibility pop"


def strip_comments_and_strings(text):
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', re.S)
    return pattern.sub(" ", text)


def public_names(include_dir):
    names = set()
    problems = []
    headers = sorted((include_dir / "rating").glob("*.h"))
    if not headers:
        problems.append(f"no headers in {include_dir / 'rating'}")
    for header in headers:
        text = header.read_text()
        pushes, pops = text.count(PUSH), text.count(POP)
        # Version.h holds macros only.
        if header.name != "Version.h" and (pushes == 0 or pushes != pops):
            problems.append(f"{header.name}: its declarations are not between '{PUSH}' and '{POP}'")
        names.update(re.findall(r"[A-Za-z_]\w*", strip_comments_and_strings(text)))
    return names, problems


def exported_symbols(library):
    listed = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", str(library)], check=True,
                            capture_output=True, text=True).stdout.split("\n")
    mangled = [line.split(" ")[0] for line in listed if line.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(mangled) + "\n", check=True, capture_output=True,
                               text=True).stdout.split("\n")
    return list(zip(mangled, demangled))


def offence(mangled, name, public):
    if not mangled.startswith("_Z"):
        if name in public or name in RUNTIME or SANITIZER.match(name):
            return None
        return "a C symbol not declared in the public headers"
    hidden = sorted({n for n in re.findall(r"\brating::(\w+)", name) if n not in public})
    if hidden:
        return "names what the public headers do not declare: " + ", ".join("rating::" + n for n in hidden)
    rest = name
    for prefix in SPECIAL:
        if rest.startswith(prefix):
            rest = rest[len(prefix):]
            break
    if rest.startswith("rating::"):
        return None
    # A function template's instantiation may start with its return type.
    if re.match(r"^(?:[^:(]*\s)?(?:std|__gnu_cxx)::", rest) or re.match(r"^decltype.*?\)\s(?:std|__gnu_cxx)::", rest):
        return None
    return "neither in namespace rating nor of the standard library"


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    library, include_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    public, problems = public_names(include_dir)
    symbols = exported_symbols(library)
    names = {name for _, name in symbols}
    for required in ("rating_rate", "typeinfo for rating::Error"):
        if required not in names:
            problems.append(f"{required} is not exported")
    for mangled, name in symbols:
        why = offence(mangled, name, public)
        if why:
            problems.append(f"{name}: {why}")
    for problem in problems:
        print(f"check-exports: {problem}", file=sys.stderr)
    if problems:
        return 1
    in_rating = sum(1 for _, name in symbols if "rating" in name)
    print(f"{library.name}: {len(symbols)} exported symbols, {in_rating} of the public API, all public")
    return 0


if __name__ == "__main__":
    sys.exit(main())
