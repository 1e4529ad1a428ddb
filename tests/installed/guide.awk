# Takes the guide apart into its program and its commands, in the current folder: head.cpp holds the includes, the
# trace facility and the definitions of members (`void A::B::name(…) {` up to the `}` that begins a line) of its blocks
# fenced as cpp, body.cpp the rest of them, and printed what their comments `// prints "…"` say, line by line; each
# block fenced as sh becomes commands-LINE.sh, and commands lists the LINEs; each block fenced as kiv becomes the file
# that its first line names, `// NAME.kiv: …`, and modules lists those files. Every line of C++ is preceded, where it
# does not follow the one before, by a directive that gives its place in the guide, so that a compiler reports it
# there. Any other block, one left open, a declaration that names no file and a wait whose result is dropped fail,
# each with its place.
#
#   awk -f guide.awk GUIDE

function fail(line, why) {
  printf "%s:%d: %s\n", FILENAME, line, why > "/dev/stderr"
  failed = 1
}

function emit(file) {
  if (following[file] != FNR) printf "#line %d \"%s\"\n", FNR, FILENAME > file
  print > file
  following[file] = FNR + 1
}

BEGIN {
  printf "" > "head.cpp"; printf "" > "body.cpp"; printf "" > "printed"; printf "" > "commands"; printf "" > "modules"
}

!inside && /^ ? ? ?(```|~~~)/ {
  fence = $0
  sub(/^ */, "", fence)
  closer = "^ ? ? ?" substr(fence, 1, 3) "[ \t]*$"
  opened = FNR
  if (fence == "```cpp" || fence == "```sh" || fence == "```kiv") {
    inside = substr(fence, 4)
    commands = sprintf("commands-%d.sh", FNR)
    if (inside == "sh") print FNR > "commands"
    module = ""
  } else {
    inside = "refused"
    fail(FNR, "a block fenced as '" fence "', which is neither C++ that the check builds (cpp), declarations that " \
      "it compiles with it (kiv), nor commands that it runs (sh)")
  }
  next
}

inside && $0 ~ closer { inside = ""; next }

inside == "sh" { print > commands }

inside == "kiv" && module == "" {
  if (!match($0, /^\/\/ [A-Za-z0-9_]+\.kiv/)) {
    fail(FNR, "declarations whose first line does not name their file, as in '// Sensors.kiv: …'")
    module = "/dev/null"
  } else {
    module = substr($0, 4, RLENGTH - 3)
    if (!listed[module]++) print module > "modules"
  }
}

inside == "kiv" { print > module }

inside == "cpp" {
  starts = /^[A-Za-z_][A-Za-z0-9_:<>]* [A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)+\(.*\{/
  if (starts) member = 1
  emit(member || /^(#include|KIV_TRACE_FACILITY)/ ? "head.cpp" : "body.cpp")
  if (member && (/^}/ || (starts && /}[ \t]*$/))) member = 0
  if (match($0, /\/\/ prints "[^"]*"/)) print substr($0, RSTART + 11, RLENGTH - 12) > "printed"
  if (/^[ \t]*(\(void\)[ \t]*)?(Kiv::)?(EventLoop::)?runUntil\(/)
    fail(FNR, "the result of runUntil is dropped, so a wait that runs out goes unnoticed")
}

END {
  if (inside) fail(opened, "a block that is never closed")
  exit failed
}
