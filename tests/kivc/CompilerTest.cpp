// What the type compiler says of mistakes, and what it passes on to the header.
#include <kivc/Command.h>
#include <kivc/Compiler.h>

#include <gmock/gmock.h>

#include <tests/support/Files.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

using namespace std::literals;
using testing::HasSubstr;

// Runs the type compiler on short modules held in strings, and its command on files in temporary
// folders, and compares reports and outputs with what is expected. The in-memory tests go through
// compile(), which supplies the modules that can be imported; errorOf() turns a refusal into text,
// so that tables of cases can be checked in a loop. The command's tests each make a Folder and
// list it with filesIn(), because what must not be written matters too.
kivc::Output compile(std::string const& text) {
  // Lib/Base gives the cases something to derive from and override. Lib/Loop imports Main, the
  // module being compiled, so importing it closes a circle. Any other name, such as Lib/Missing,
  // gets nullopt from the lookup below, which is reported as a file that cannot be found.
  std::map<std::string, std::string> const others = {
      {"Lib/Base", "namespace Lib { entity Base(name) [logged] { size: U32 [overridable]; doIt() [overridable]; } }"},
      {"Lib/Loop", "import Main;"},
  };
  return kivc::compile("Main", {"Main.kiv", text}, [&](std::string const& name) {
    return others.contains(name) ? std::optional(kivc::Source{name + ".kiv", others.at(name)}) : std::nullopt;
  });
}

// The handler takes in only kivc::Error, so another kind of exception still fails the calling
// test. Text that compiles yields "no error", which matches no expected report: a mistake that
// goes unnoticed shows as an ordinary mismatch.
std::string errorOf(std::string const& text) try {
  compile(text);
  return "no error";
} catch (kivc::Error const& error) {
  return error.what();
}

// The whole report must match, down to the spaces before each caret. Lines and columns count from
// 1: in the first case two spaces, "speed:" and another space fill columns 1 to 9, so U33 is at
// 2:10. A tab counts as one column, which puts U33 at 2:9 in the second case.
TEST(Compiler, AnErrorShowsItsPlaceAndItsLine) {
  // The texts are string_views because one of them contains a NUL. The sv suffix keeps that
  // literal's full length; a plain char pointer would end the text at the NUL, and the case would
  // test an unclosed brace instead.
  std::pair<std::string_view, char const*> const cases[] = {
      {"entity Fan(name) {\n  speed: U33;\n}\n", "Main.kiv:2:10: error: unknown type 'U33'\n"
                                                 "  speed: U33;\n"
                                                 "         ^"},
      // However wide a tab is shown, the caret's line has it too.
      {"entity Fan(name) {\n\tspeed:\tU33;\n}\n", "Main.kiv:2:9: error: unknown type 'U33'\n"
                                                  "\tspeed:\tU33;\n"
                                                  "\t      \t^"},
      // A character of two bytes takes one column.
      {"entity Fan(name) { label: String8 = \"\u00e9\"; speed: U33; }",
       "Main.kiv:1:49: error: unknown type 'U33'\n"
       "entity Fan(name) { label: String8 = \"\u00e9\"; speed: U33; }\n"
       "                                                ^"},
      // A wide character takes one column of the count but two of the terminal, and a combining mark none.
      {"entity Fan(name) { label: String8 = \"\u4e2d\u6587\"; speed: U33; }",
       "Main.kiv:1:50: error: unknown type 'U33'\n"
       "entity Fan(name) { label: String8 = \"\u4e2d\u6587\"; speed: U33; }\n"
       "                                                   ^"},
      {"entity Fan(name) { label: String8 = \"e\u0301\"; speed: U33; }",
       "Main.kiv:1:50: error: unknown type 'U33'\n"
       "entity Fan(name) { label: String8 = \"e\u0301\"; speed: U33; }\n"
       "                                                ^"},
      // A file that ends too early is told at its end, with the bracket that is still open.
      {"entity Fan(name) {\n  speed: U8;\n\n", "Main.kiv:2:13: error: the file ends before the '{' at 1:18 is closed: "
                                               "add its '}'\n"
                                               "  speed: U8;\n"
                                               "            ^\n"
                                               "Main.kiv:1:18: note: this brace is not closed\n"
                                               "entity Fan(name) {\n"
                                               "                 ^"},
      {"entity Fan(name) {\n  speed: U8;\n  speed: U16;\n}\n", "Main.kiv:3:3: error: 'speed' is declared twice\n"
                                                               "  speed: U16;\n"
                                                               "  ^\n"
                                                               "Main.kiv:2:3: note: first declared here\n"
                                                               "  speed: U8;\n"
                                                               "  ^"},
      // A control character would not show, and a NUL would end the report.
      {"entity Fan(name) { \0 }"sv, "Main.kiv:1:20: error: unexpected character U+0000\n"
                                    "entity Fan(name) { \ufffd }\n"
                                    "                   ^"},
  };
  for (auto const& [text, report] : cases) EXPECT_EQ(errorOf(std::string(text)), report) << text;
}

// Each case gives a text and a fragment of its report. Some mark a limit: U8 ends at 255 and
// refuses 256, and x already holds the id 258 when y asks for it. Two cases share one text, with A
// declared twice, to check the error and its note apart.
TEST(Compiler, WhatWouldNotCompileOrCouldNotWorkIsRefused) {
  // Four of the texts hold malformed UTF-8, each in its own way: 0xC9 lacks the second byte that
  // it announces, 0x80 can only continue a character, 0xE0 0x80 0x80 is an overlong form, and 0xF4
  // 0x90 0x80 0x80 would be U+110000, past the last code point, U+10FFFF.
  std::pair<char const*, char const*> const cases[] = {
      {"entity A(name) { x: U32 }", "expected ';', found '}'"},
      {"entity A { @ }", "unexpected character '@'"},
      {"entity A { \x01 }", "unexpected character U+0001"},
      {"entity A { \u00c9 }", "unexpected character U+00C9"},
      {"entity A { \U0001f600 }", "unexpected character U+1F600"},
      {"entity A { \xc9 }", "unexpected byte 0xC9, which begins no UTF-8 character"},
      {"entity A { \x80 }", "unexpected byte 0x80, which begins no UTF-8 character"},
      {"entity A { \xe0\x80\x80 }", "unexpected byte 0xE0, which begins no UTF-8 character"},
      {"entity A { \xf4\x90\x80\x80 }", "unexpected byte 0xF4, which begins no UTF-8 character"},
      {"entity A(name) { native { if (x) { }", "this brace is not closed"},
      {"entity A(name) { f(x: U8,", "the file ends before the '(' at 1:19 is closed: add its ')'"},
      {"entity A(name) { x[U8", "the file ends before the '[' at 1:19 is closed: add its ']'"},
      {"namespace N { entity A {}", "the file ends before the '{' at 1:13 is closed: add its '}'"},
      {"/* a note */ entity A {}", "block comments are not part of the language; use //"},
      {"entity A { /* a note */ x: U8; }", "block comments are not part of the language; use //"},
      {"import Lib/Missing;", "there is no Lib/Missing.kiv in any include directory: add -I DIR, where "
                              "DIR/Lib/Missing.kiv is the file"},
      {"import Lib/Loop;", "'Main' imports itself"},
      {"entity A {} entity A {}", "1:20: error: 'A' is declared twice"},
      {"entity A {} entity A {}", "1:8: note: first declared here"},
      {"entity A { class: U32; }", "the name 'class' is taken"},
      {"entity A { parent: U32; }", "the name 'parent' is taken"},
      {"object A { references: U32; }", "the name 'references' is taken"},
      {"object A { handleZeroRef: U32; }", "the name 'handleZeroRef' is taken"},
      {"entity A { kivNotify: U32; }", "names that begin with 'kiv' are the runtime's"},
      {"entity A { f(kiv_x: U32); }", "names that begin with 'kiv' are the runtime's"},
      {"entity A { enum KivStage { no } }", "names that begin with 'kiv' are the runtime's"},
      {"entity A { enum Stage { kivNo } }", "names that begin with 'kiv' are the runtime's"},
      {"enum State { a } enum StateInstance { b }", "the name 'StateInstance' is taken by the conversion of 'State'"},
      {"entity A(name) { enum State { a } value StateInstance(x) { x: U32; } }",
       "the name 'StateInstance' is taken by the conversion of 'State'"},
      {"enum E { stringValue }", "the name 'stringValue' is taken by a text form of the types"},
      {"enum E { a } enum F { a }", "the name 'a' is taken by an enumerator of 'E'"},
      {"entity A(name) { enum E { a } enum F { a } }", "the name 'a_' is taken by an enumerator of 'E'"},
      {"entity A(name) { x: U32; enum E { x } }", "the name 'x' is taken by an attribute of 'A'"},
      {"entity A { x: U32; xIs(); }", "'x' already gives the class a 'xIs'"},
      {"entity A { x: U32 [shiny]; }", "unknown trait 'shiny'"},
      {"entity A { x[U8]: U32 [inc]; }", "'inc' does not apply to a collection"},
      {"entity A { x: U32 [omitted = 0]; }", "'omitted' needs a field of a value"},
      {"value A { x: bool [omitted = 3]; }", "3 is no value of type 'bool'"},
      {"value A { x: String8 [omitted = \"a\"]; }", "'omitted' needs a stored number"},
      {"entity A { x: U32 [handler = handleX]; }", "'handleX' is no procedure"},
      {"entity A { x: ref A [madeBy = make]; make(n: U8); }", "'make' is no procedure of 'A' that takes no arguments"},
      {"entity A { x: U32 [madeBy = make]; make(); }", "'madeBy' needs a reference whose getter"},
      {"entity A { x: ref A [getter, madeBy = make]; make(); }", "'madeBy' needs a reference whose getter"},
      {"entity A { x: U8 = 256; }", "256 does not fit in U8"},
      {"entity A { x: bool = 1; }", "1 is no value of type 'bool'"},
      {"entity A { x: A; }", "say 'ref' or 'child'"},
      {"entity A { x: V; } value V {}", "'V' must be declared before this"},
      {"entity A { x[double]: U8; }", "'double' cannot be a key"},
      {"entity A { x[U32]: U8 [array]; }", "an array's index is"},
      {"entity A { x: U8; y: U8 [id = 258]; }", "the id 258 is taken"},
      {"entity A { x: U8 [id = 400]; }", "lie between 258 and 383"},
      {"entity A(size) {}", "'A' has no attribute 'size'"},
      {"entity A(id) [byName] { id: U8; }", "'byName' needs a constructor that takes the name"},
      {"entity A(id) { id: U8; } entity B : A {}", "the base needs a value for 'id'"},
      {"entity A(id) { id: U8; } entity B { a[name]: child A; }", "'name' is no fixed constructor parameter"},
      {"entity A [logged] { x: VoidPtr; }", "cannot travel in the attribute log: say 'unlogged'"},
      {"import Lib/Base; entity A(name) : Lib::Base { size: U32; }", "say 'override'"},
      {"import Lib/Base; entity A(name) : Lib::Base { doIt(n: U8) [override]; }", "needs the base's signature"},
      {"import Lib/Base; reactor R { b: ref const Lib::Base; f(n: U8) on b.size; }", "must take no arguments"},
      {"reactor R { e: ref const E; f() on e.x; } entity E { x: U32; }",
       "'E' must be declared before the reactor that watches it"},
      {"reactor R { r: ref const R; f() on r.r; }", "'R' has no attribute 'r' that notifies"},
      {"value V { x: U8 in 1..5; }", "the default lies outside these limits"},
      {"value V { x: U8 in 100..0; }", "the limits are reversed: 100 is above 0; write the lower one first"},
      {"value V { x: U8 in 9..3 = 5; }", "the limits are reversed: 9 is above 3"},
      {"enum E { a = 1 }", "needs an enumerator for 0"},
  };
  for (auto const& [text, error] : cases) EXPECT_THAT(errorOf(text), HasSubstr(error)) << text;
}

/// A folder of its own, which holds a module Fan.kiv, and is removed with all that it holds.
class Folder {
public:
  // mkdtemp replaces the XXXXXX in the string itself and creates the folder, so runs at the same
  // time get different ones. If it fails, the throw leaves no object behind, and the destructor
  // does not run.
  Folder() {
    std::string name = std::filesystem::temp_directory_path() / "kivc-XXXXXX";
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make " + name);
    path = name;
    Support::writeFile(path + "/Fan.kiv", "entity Fan(name) {}");
  }
  // Each object owns its folder on disk. The destructor of a copy would remove it while the
  // original still uses it.
  Folder(Folder const&) = delete;
  Folder& operator=(Folder const&) = delete;
  ~Folder() { std::filesystem::remove_all(path); }

  std::string path;
};

/// The names of the files in the folder, in order.
std::vector<std::string> filesIn(Folder const& folder) {
  std::vector<std::string> names;
  for (auto const& entry : std::filesystem::directory_iterator(folder.path)) names.push_back(entry.path().filename());
  // A directory is read in no particular order. Sorting makes two listings of the same content
  // equal and lets ElementsAre spell out the expected names.
  std::ranges::sort(names);
  return names;
}

// Checks the first line of each message, whether the usage text follows it, and that the folder's
// listing is as before. Two paths count as the same file by where they lead and not by their
// spelling, so @/Fan.h and @/./Fan.h collide.
TEST(Compiler, ACommandThatCannotBeCarriedOutSaysWhatIsWrongAndWhy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
    // True where the command line itself is at fault, and the usage text must follow the error;
    // false where a file cannot be read or written, and it must not.
    bool usage;
  };
  // In the arguments and the errors, @ stands for the folder.
  Case const cases[] = {
      {{"--header", "@/Fan.h", "@/Fan.kiv"}, "no --source OUT.cpp is given", true},
      {{"--source", "@/Fan.cpp", "@/Fan.kiv"}, "no --header OUT.h is given", true},
      {{"--header", "@/Fan.h", "--source", "@/Fan.cpp"}, "no INPUT.kiv is given", true},
      {{"@/Fan.kiv", "--header"}, "'--header' wants a value after it", true},
      {{"--shiny", "@/Fan.kiv"}, "unknown option '--shiny'", true},
      {{"@/Fan.kiv", "@/Tray.kiv"},
       "'@/Tray.kiv' is a second INPUT.kiv after '@/Fan.kiv': kivc compiles one at a time",
       true},
      {{"--header", "@/Fan.h", "--source", "@/Fan.cpp", "@/Tray.kiv"},
       "cannot read @/Tray.kiv: No such file or directory",
       false},
      {{"--header", "@/Fan.h", "--source", "@/Fan.cpp", "@"}, "cannot read @: it is a folder", false},
      {{"--header", "@/include/Fan.h", "--source", "@/Fan.cpp", "@/Fan.kiv"},
       "cannot write @/include/Fan.h: No such file or directory",
       false},
      {{"--header", "@/Fan.h", "--source", "@/Fan.cpp", "--depfile", "@", "@/Fan.kiv"},
       "cannot write @: Is a directory",
       false},
      {{"--header", "@/Fan.h", "--source", "@/include/Fan.cpp", "@/Fan.kiv"},
       "cannot write @/include/Fan.cpp: No such file or directory",
       false},
      {{"--header", "@/Fan.h", "--source", "@/Fan.h", "@/Fan.kiv"},
       "--header and --source name the same file, @/Fan.h; give each its own",
       true},
      {{"--header", "@/Fan.h", "--source", "@/./Fan.h", "@/Fan.kiv"},
       "--header and --source name the same file, @/./Fan.h; give each its own",
       true},
      {{"--header", "@/Fan.h", "--source", "@/Fan.cpp", "--depfile", "@/Fan.kiv", "@/Fan.kiv"},
       "--depfile and INPUT.kiv name the same file, @/Fan.kiv; give each its own",
       true},
      {{"--name", "bad name", "--header", "@/Fan.h", "--source", "@/Fan.cpp", "@/Fan.kiv"},
       "the module 'bad name' cannot be compiled: its last part must be a C++ name, of letters, digits and '_' and not "
       "a digit first; give --name Folder/Module",
       true},
      {{"--header", "@/Fan.h", "--source", "@/Fan.cpp", "@/my-fan.kiv"},
       "the module 'my-fan', named after @/my-fan.kiv, cannot be compiled: its last part must be a C++ name, of "
       "letters, digits and '_' and not a digit first; give --name Folder/Module",
       true},
      {{"--name", "Agent>/Fan", "--header", "@/Fan.h", "--source", "@/Fan.cpp", "@/Fan.kiv"},
       "the module 'Agent>/Fan' cannot be included as <Agent>/Fan.h>: its folders must be relative, each named, and "
       "hold no '>', '\\' or control character",
       true},
  };
  Folder const folder;
  // A hyphen cannot stand in a C++ name. The file is there, so the case with @/my-fan.kiv has
  // nothing wrong but that name.
  Support::writeFile(folder.path + "/my-fan.kiv", "entity Fan(name) {}");
  // Taken once both inputs are in place. All cases share the folder, so a file left behind by one
  // would fail the later ones too. In the case with @/include/Fan.cpp the header could be written,
  // and still must not appear.
  std::vector<std::string> const before = filesIn(folder);
  auto const placed = [&](std::string text) {
    // Each round replaces the first '@' and searches again from the start: "@/Fan.h" becomes the
    // folder's path followed by "/Fan.h". The loop needs a folder path with no '@' of its own, as
    // the search also covers what was just put in.
    for (std::size_t at; (at = text.find('@')) != text.npos;) text.replace(at, 1, folder.path);
    return text;
  };
  for (auto const& [arguments, error, usage] : cases) {
    std::vector<std::string> given;
    for (std::string const& argument : arguments) given.push_back(placed(argument));
    std::string said = "no error";
    try {
      std::ostringstream out;
      kivc::runCommand(given, out);
    } catch (std::runtime_error const& refusal) {
      said = refusal.what();
    }
    // Only the first line is compared, because the usage text may come after it. Without a line
    // break find gives npos, and substr then takes the whole message.
    EXPECT_EQ(said.substr(0, said.find('\n')), placed(error)) << said;
    EXPECT_EQ(said.find("\nusage: kivc ") != said.npos, usage) << said;
    // Whatever stops it, it writes nothing: not one of the outputs, nor a part of one.
    EXPECT_EQ(filesIn(folder), before) << said;
  }
}

// Runs the same command twice. In between, the header keeps its content but gets an older time,
// and the source gets other content; the second run must rewrite the source and leave the header
// alone. A header with a new time would make a build compile again whatever includes it.
TEST(Compiler, ACommandWritesAllItsFilesAndLeavesAloneThoseThatWouldNotChange) {
  Folder const folder;
  std::vector<std::string> const arguments = {"--header",
                                              folder.path + "/Fan.h",
                                              "--source",
                                              folder.path + "/Fan.cpp",
                                              "--depfile",
                                              folder.path + "/Fan.d",
                                              folder.path + "/Fan.kiv"};
  std::ostringstream out;
  kivc::runCommand(arguments, out);
  EXPECT_THAT(filesIn(folder), testing::ElementsAre("Fan.cpp", "Fan.d", "Fan.h", "Fan.kiv"));
  EXPECT_THAT(Support::readFile(folder.path + "/Fan.cpp"), HasSubstr("#include <Fan.h>"));

  // An hour back, so that a rewrite shows even where the file system keeps coarse times. Starting
  // from the file's own time lets the result be stored and read back exactly.
  auto const old = std::filesystem::last_write_time(folder.path + "/Fan.h") - std::chrono::hours(1);
  std::filesystem::last_write_time(folder.path + "/Fan.h", old);
  Support::writeFile(folder.path + "/Fan.cpp", "stale");
  kivc::runCommand(arguments, out);
  EXPECT_EQ(std::filesystem::last_write_time(folder.path + "/Fan.h"), old);
  EXPECT_THAT(Support::readFile(folder.path + "/Fan.cpp"), HasSubstr("#include <Fan.h>"));
  EXPECT_THAT(filesIn(folder), testing::ElementsAre("Fan.cpp", "Fan.d", "Fan.h", "Fan.kiv"));
  EXPECT_EQ(out.str(), "");
}

// Also where the file that it leads to is not there yet, which writing through the link makes.
TEST(Compiler, AnOutputThatIsALinkChangesTheFileThatItLeadsTo) {
  for (bool const targetIsThere : {true, false}) {
    Folder const folder;
    if (targetIsThere) Support::writeFile(folder.path + "/Real.h", "old");
    // The target is relative, so it is looked up from the link's own folder and not from the
    // current one. When targetIsThere is false, the link leads nowhere until the command has run.
    std::filesystem::create_symlink("Real.h", folder.path + "/Fan.h");
    std::ostringstream out;
    kivc::runCommand(
        {"--header", folder.path + "/Fan.h", "--source", folder.path + "/Fan.cpp", folder.path + "/Fan.kiv"}, out);
    // Renaming a new file over the path would fail here: it replaces the link with an ordinary
    // file and leaves Real.h as it was.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path + "/Fan.h")) << targetIsThere;
    EXPECT_THAT(Support::readFile(folder.path + "/Real.h"), HasSubstr("class Fan ")) << targetIsThere;
    EXPECT_THAT(filesIn(folder), testing::ElementsAre("Fan.cpp", "Fan.h", "Fan.kiv", "Real.h")) << targetIsThere;
  }
}

// A name without a folder is in the current one, as a path through it is, whether or not the file is there yet.
TEST(Compiler, OutputsNamedFromTheCurrentFolderAreTheSameFileWhereTheyLeadToIt) {
  Folder const folder;
  // The current folder belongs to the whole process, so it is remembered here and put back before
  // the checks. That must also come before folder goes out of scope, which removes the directory.
  std::filesystem::path const current = std::filesystem::current_path();
  std::filesystem::current_path(folder.path);
  std::string said = "no error";
  try {
    std::ostringstream out;
    // Neither output exists yet, so the two spellings can only be matched as paths, not by
    // comparing files on disk. The message quotes the second one, ./Fan.h.
    kivc::runCommand({"--header", "Fan.h", "--source", "./Fan.h", "Fan.kiv"}, out);
  } catch (std::runtime_error const& refusal) {
    said = refusal.what();
  }
  std::filesystem::current_path(current);
  EXPECT_EQ(said.substr(0, said.find('\n')), "--header and --source name the same file, ./Fan.h; give each its own");
  EXPECT_THAT(filesIn(folder), testing::ElementsAre("Fan.kiv"));
}

TEST(Compiler, HelpPrintsTheUsageAndDoesNothingElse) {
  Folder const folder;
  std::ostringstream out;
  // There is no --source here, which would be refused without --help. The help wins over that
  // error, and the header and input that are named have no effect.
  kivc::runCommand({"--header", folder.path + "/Fan.h", "--help", folder.path + "/Fan.kiv"}, out);
  EXPECT_THAT(out.str(), testing::StartsWith("usage: kivc [-I DIR]..."));
  EXPECT_THAT(out.str(), HasSubstr("\n  --help "));
  EXPECT_THAT(filesIn(folder), testing::ElementsAre("Fan.kiv"));
}

TEST(Compiler, DocCommentsAndNativeTextReachTheHeader) {
  kivc::Output const output = compile("import Lib/Base;\n"
                                      "entity Fan(name) : Lib::Base {\n"
                                      "  // Not for users.\n"
                                      "  /// In turns a minute.\n"
                                      "  speed: U32;\n"
                                      "  native { char brace() { return '}'; } }\n"
                                      "}\n");
  EXPECT_THAT(output.header, HasSubstr("  /// In turns a minute.\n  U32 speed() const { return speed_; }\n"));
  // The '}' inside the character literal must not count as the end of the native block. If braces
  // were matched blindly, the block would close in the middle of the literal.
  EXPECT_THAT(output.header, HasSubstr("\n  char brace() { return '}'; }\n"));
  EXPECT_THAT(output.header, Not(HasSubstr("Not for users")));
  EXPECT_THAT(output.inputs, testing::UnorderedElementsAre("Main.kiv", "Lib/Base.kiv"));
}

// Native text is indented anew for the class: labels go to the margin and members to two spaces.
// In the second block protected: has four spaces, like the members around it, and still comes out
// at the margin.
TEST(Compiler, AccessLabelsOfNativeTextStandWhereTheGeneratedOnesDo) {
  std::string const header = compile("entity Fan(name) {\n"
                                     "  native {\n"
                                     "  private:\n"
                                     "    int hidden_ = 0;\n"
                                     "  }\n"
                                     "  native {\n"
                                     "    int shown() const { return 1; }\n"
                                     "\n"
                                     "    protected:\n"
                                     "    int kept_ = 0;\n"
                                     "  }\n"
                                     "}\n")
                                 .header;
  EXPECT_THAT(header, HasSubstr("\nprivate:\n  int hidden_ = 0;\n"));
  // The first block leaves private: in force, so the next one needs a public: before shown(). The
  // blank line inside the block survives.
  EXPECT_THAT(header, HasSubstr("\npublic:\n  int shown() const { return 1; }\n\nprotected:\n  int kept_ = 0;\n"));
  // A block that opens with its own label gets no generated public: in front of it, which would
  // head an empty section.
  EXPECT_THAT(header, Not(HasSubstr("public:\nprivate:")));
}

// All five collections name guard as their handler. For four of them the creator must return a
// single call into the runtime, with the owner, *this, as the first argument.
TEST(Compiler, ACreatorHandsItsOwnerToTheRuntimeWhichHoldsItToTheHandler) {
  kivc::Output const output = compile("entity Op(name) {}\n"
                                      "entity A(name) {\n"
                                      "  kid[name]: child Op [handler = guard];\n"
                                      "  price[U8]: U32 [handler = guard];\n"
                                      "  staff[name]: ref Op [handler = guard];\n"
                                      "  opq[U32]: ref Op [queue, handler = guard];\n"
                                      "  own[U32]: ref Op [queue, mutators, handler = guard];\n"
                                      "  guard();\n"
                                      "}\n");
  std::string const code = output.header + output.source;
  // The calls differ in where the key and the value come from. A child is made from its name by
  // the lambda; price and opq take both from the caller; staff is keyed by the name of its value,
  // so keyInSet works the key out.
  for (char const* call : {"createChild(*this, KivAttrs::kid, kid_, name, [&] { return Kiv::make<Op>(name); });",
                           "createEntry(*this, KivAttrs::price, price_, key, value);",
                           "createEntry(*this, KivAttrs::staff, staff_, Kiv::keyInSet(KivAttrs::staff, value), value);",
                           "createEntry(*this, KivAttrs::opq, opq_, key, value);"}) {
    EXPECT_THAT(code, HasSubstr(std::string("return Kiv::") + call)) << call;
  }
  EXPECT_THAT(code, Not(HasSubstr("if (")));
  // The author's mutators may hold the rule that the handler keeps, so their creator is the author's too.
  EXPECT_THAT(output.header, HasSubstr("  Kiv::Ptr<A::KivOwn> newOwn(U32 key, Kiv::Ptr<Op> const& value);\n"));
}

// On the usual platforms a virtual function's slot follows from its place in the class, and
// callers already built find it by that slot. The declarations run lazy, plain, doLate, doFirst;
// the header must have doFirst, which the slots line names, then doLate, plainIs and lazyIs.
TEST(Compiler, VirtualFunctionsComeInTheOrderOfTheirSlots) {
  std::string const header = compile("entity A {"
                                     "  lazy: U8 [getter, overridable]; plain: U8 [overridable];"
                                     "  doLate() [overridable]; doFirst() [overridable]; slots doFirst;"
                                     "}")
                                 .header;
  EXPECT_THAT(header, testing::ContainsRegex("doFirst.*doLate.*plainIs.*lazyIs"));
}

} // namespace
