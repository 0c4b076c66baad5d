// The Windows build (scripts/windows) under Wine against this build: the same
// first scenes, stills and loops byte for byte, the extended precision on the
// program's thread and on oneTBB's workers, and the exports' errors as the
// user meets them. tests/windows/prepare.sh makes the build and a Wine prefix
// of its own (the Windows.Build fixture).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fieldengine/field_engine.h"
#include "fieldengine/scene_capture.h"
#include "platform/exit_codes.h"
#include "platform/services.h"
#include "process_support.h"
#include "program/core/globals.h"
#include "program/synthesis/scene_setup.h"
#include "scratch_directory.h"
#include "test_support.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;
using testing::ScratchDirectory;

// The path is fixed when the tests are compiled. This definition must stay above kWindowsProgram:
// namespace-scope objects in one file are built in the order they are written, and kWindowsProgram
// reads this one.
const fs::path kWindowsBuild = ZELTRAN_WINDOWS_BUILD;
const fs::path kWindowsProgram = kWindowsBuild / "src/app/zeltran.exe";
const fs::path kNativeProgram = fs::path(ZELTRAN_BINARY_DIR) / "src/app/zeltran";

std::vector<std::string> WineEnvironment() {
  // WINEDEBUG=-all silences Wine's own log, which would otherwise land in the stderr that the
  // tests compare word for word. The empty value after "mscoree,mshtml=" disables both DLLs, so
  // Wine does not stop to offer its Mono and Gecko installers.
  return {"WINEPREFIX=" + (kWindowsBuild / "wine-prefix").string(), "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml=", "HOME=" + std::string(std::getenv("HOME")),
          // Wine turns the command line into UTF-16 in the locale's encoding.
          "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
}

struct Finished {
  // Empty when the program had not ended within the wait. An empty optional equals no int, so a
  // comparison with 0 fails on a timeout as well as on a wrong code.
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

// A program run to its end in `folder`, its output read back. Wine's text
// streams end their lines in CR LF; a line's end is LF here.
Finished RunIn(const fs::path& folder, std::vector<std::string> argv,
               const std::vector<std::string>& environment) {
  // The streams go to a folder of their own: in `folder` they would be counted among the files
  // that the tests list after a run.
  const ScratchDirectory streams;
  ChildProcess child(argv, environment, folder, streams.path() / "err", streams.path() / "out");
  Finished run;
  run.exit_code = child.WaitForExit(std::chrono::minutes(5));
  run.out = ReadFile(streams.path() / "out");
  run.err = ReadFile(streams.path() / "err");
  for (std::string* text : {&run.out, &run.err}) {
    // This takes out each CR, not only those before an LF, so binary output loses bytes here. A
    // test that needs the exact bytes of stdout must start ChildProcess itself.
    std::erase(*text, '\r');
  }
  return run;
}

Finished RunWindows(const fs::path& folder, const fs::path& program,
                    std::vector<std::string> args) {
  // `args` is the function's own copy, so the caller's list stays as it was. {"--seed", "7"}
  // becomes Wine, the program's path, "--seed", "7".
  args.insert(args.begin(), {ZELTRAN_WINE, program.string()});
  return RunIn(folder, args, WineEnvironment());
}

Finished RunNative(const fs::path& folder, const fs::path& program, std::vector<std::string> args) {
  args.insert(args.begin(), program.string());
  return RunIn(folder, args, {"PATH=/usr/bin:/bin"});
}

// getline drops the LF and adds no empty line after the last one: "a\nb\n" gives two lines, and an
// empty text gives none. A last line without an LF still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lists one level only, not the contents of subfolders. Directory iteration has no set order, so
// the result is sorted to let two listings be compared with ==.
std::vector<fs::path> EntriesOf(const fs::path& folder) {
  std::vector<fs::path> entries(fs::directory_iterator(folder), fs::directory_iterator{});
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(WindowsBuild, FirstScenesEqualTheNativeOnes) {
  const ScratchDirectory dir;
  const Finished windows =
      RunWindows(dir.path(), kWindowsBuild / "tools/zeltran_first_scenes.exe", {"1", "300"});
  const Finished native = RunNative(dir.path(), ZELTRAN_FIRST_SCENES, {"1", "300"});
  ASSERT_EQ(windows.exit_code, 0) << windows.err;
  ASSERT_EQ(native.exit_code, 0) << native.err;
  const std::vector<std::string> windows_lines = Lines(windows.out);
  const std::vector<std::string> native_lines = Lines(native.out);
  // The count is checked against a literal first: if both programs printed nothing, the two lists
  // would agree and the loop below would compare no line at all.
  ASSERT_EQ(native_lines.size(), 300u);
  ASSERT_EQ(windows_lines.size(), native_lines.size());
  for (std::size_t i = 0; i < native_lines.size(); ++i) {
    EXPECT_EQ(windows_lines[i], native_lines[i]) << "seed " << i + 1;
  }
}

// --- Stills and loops ------------------------------------------------------

struct ExportCase {
  // Becomes the last part of the GoogleTest name through the lambda at the instantiation, so it
  // must be unique in the suite and hold no spaces or punctuation.
  const char* name;
  const char* file;  // relative to the test's folder; its folder is made first
  // Must end with --render or --record, because the test appends `file` as that option's value.
  std::vector<std::string> arguments;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
  // struct's raw bytes.
  friend void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }
};

class WindowsExports : public ::testing::TestWithParam<ExportCase> {};

TEST_P(WindowsExports, EqualTheNativeOnes) {
  const ExportCase& c = GetParam();
  const ScratchDirectory windows_dir;
  const ScratchDirectory native_dir;
  for (const fs::path& dir : {windows_dir.path(), native_dir.path()}) {
    // For "still.png" the parent is the scratch folder itself, and create_directories leaves an
    // existing folder alone. For a name with a folder in it, that folder is made in both places.
    fs::create_directories((dir / fs::path(c.file)).parent_path());
  }
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back(c.file);
  const Finished windows = RunWindows(windows_dir.path(), kWindowsProgram, arguments);
  const Finished native = RunNative(native_dir.path(), kNativeProgram, arguments);
  ASSERT_EQ(native.exit_code, 0) << native.err;
  ASSERT_EQ(windows.exit_code, 0) << windows.err;
  // The two outputs can be equal because each program gets the same relative file name and runs in
  // a folder of its own, so no differing absolute path is passed in.
  EXPECT_EQ(windows.out, native.out);
  EXPECT_EQ(windows.err, "");
  const std::string windows_file = ReadFile(windows_dir.path() / c.file);
  const std::string native_file = ReadFile(native_dir.path() / c.file);
  // Two empty files would pass the comparison below, so the native one must hold something.
  ASSERT_FALSE(native_file.empty());
  // EXPECT_TRUE on == rather than EXPECT_EQ: a mismatch then reports the two sizes instead of
  // printing both binary files.
  EXPECT_TRUE(windows_file == native_file)
      << c.file << ": " << windows_file.size() << " bytes from Windows, " << native_file.size()
      << " natively";
  // Nothing else beside it: no temporary file left.
  EXPECT_EQ(EntriesOf((windows_dir.path() / c.file).parent_path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, WindowsExports,
    ::testing::Values(
        ExportCase{"Still", "still.png", {"--seed", "7", "--render"}},
        ExportCase{"StillOfTheThirdScene",
                   "third.png",
                   {"--seed", "0x2A1E0C07", "--scene", "3", "--render"}},
        ExportCase{
            "StillAtASize", "wide.png", {"--seed", "123", "--size", "1920x1080", "--render"}},
        ExportCase{
            "StillInAFolderOfNonAsciiName", "Zoé 日本/still.png", {"--seed", "74", "--render"}},
        ExportCase{"Loop", "loop.gif", {"--seed", "9", "--record"}},
        ExportCase{"SweepAtTheGentlePace",
                   "sweep.gif",
                   {"--seed", "11", "--phase", "sweeping", "--pace", "gentle", "--record"}},
        ExportCase{"LoopAtASize", "small.gif", {"--seed", "5", "--size", "400x300", "--record"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsExportsToStandardOutput, AreTheFileBytesUnchanged) {
  // Windows' C library would turn every LF byte into CR LF in a text stream.
  const ScratchDirectory dir;
  const Finished windows =
      RunWindows(dir.path(), kWindowsProgram, {"--seed", "3", "--render", "-"});
  ASSERT_EQ(windows.exit_code, 0) << windows.err;
  ASSERT_EQ(
      RunNative(dir.path(), kNativeProgram, {"--seed", "3", "--render", "native.png"}).exit_code,
      0);
  // RunIn removed CRs from the output: compare without them too, and count them.
  std::string native = ReadFile(dir.path() / "native.png");
  // The CRs must be counted before they are erased, as the size check at the end adds them back.
  const auto native_crs = std::count(native.begin(), native.end(), '\r');
  std::erase(native, '\r');
  EXPECT_TRUE(windows.out == native);
  // With the picture on stdout, the report goes to stderr, so the picture's bytes stay unmixed.
  // Seed 3 is written as eight hexadecimal digits.
  EXPECT_EQ(windows.err, "zeltran: wrote standard output (seed 0x00000003, scene 1)\n");
  // The raw bytes: the same size as the native file.
  const ScratchDirectory raw;
  // Started without RunIn, which would strip the CRs that this part is about.
  ChildProcess child({ZELTRAN_WINE, kWindowsProgram.string(), "--seed", "3", "--render", "-"},
                     WineEnvironment(), dir.path(), raw.path() / "err", raw.path() / "out");
  ASSERT_EQ(child.WaitForExit(std::chrono::minutes(1)), 0);
  // If the native file has 5000 bytes with 20 CRs, `native` now holds 4980, and 4980 + 20 gives
  // 5000 again. An output whose LFs had become CR LF would be longer by one byte for each LF.
  EXPECT_EQ(fs::file_size(raw.path() / "out"),
            native.size() + static_cast<std::size_t>(native_crs));
}

// --- The extended precision ------------------------------------------------

TEST(WindowsPrecision, TheProgramsThreadAndTheEnginesWorkersComputeAtSixtyFourBits) {
  constexpr std::uint32_t kSeed = 0x2A1E0C07;
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  const ScratchDirectory dir;
  const Finished probe =
      RunWindows(dir.path(), kWindowsBuild / "tests/windows/zeltran_precision_probe.exe",
                 {std::to_string(kSeed), "1920x1080"});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  const std::vector<std::string> lines = Lines(probe.out);
  // The probe's five lines are, in order: the main thread, a thread that runs the program, a
  // worker at its start, a worker after a band, and the picture.
  ASSERT_EQ(lines.size(), 5u) << probe.out;
  // Bits 8 and 9 of the x87 control word set the precision. 0x037F has both set, a 64-bit
  // significand; 0x027F has only bit 9 set, a double's 53 bits.
  EXPECT_EQ(lines[0], "main 037f");
  // A thread that starts at a double's precision computes at 64 bits once it
  // runs the program, and draws the scene the native program draws.
  const Finished native = RunNative(dir.path(), ZELTRAN_FIRST_SCENES, {std::to_string(kSeed), "1"});
  ASSERT_EQ(native.exit_code, 0);
  // The two words are the thread's control word before and after it enters the program. The rest
  // must equal the first line that the native tool prints for the same seed.
  EXPECT_EQ(lines[1], "program 027f 037f " + Lines(native.out).at(0));
  // oneTBB's workers start as they start (0x027F under Wine, as Windows
  // documents for new threads); after a band of the engine they are at 64 bits.
  EXPECT_EQ(lines[2].rfind("worker-start ", 0), 0u) << lines[2];
  std::cout << "the engine's workers started with " << lines[2] << "\n";
  EXPECT_EQ(lines[3], "worker-band 037f");
  // The picture on four threads is the one-thread picture, and the native one.
  ASSERT_EQ(lines[4].rfind("picture 1 ", 0), 0u) << lines[4];
  testing::HeadlessPc pc;
  const ActiveMachineScope scope(pc.machine);
  // The order matters: the seed and the bounds are in place before ChooseScene, and CaptureScene
  // then takes the scene that was chosen. 319 and 199 are the greatest coordinates of a 320x200
  // screen; the picture's own size is passed separately.
  pc.machine.set_seed(kSeed);
  MaxX = 319;
  MaxY = 199;
  ChooseScene();
  // One byte a pixel, 1920 x 1080 = 2,073,600 in all. The cast comes before the product, so the
  // multiplication is done in size_t rather than int.
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(kWidth) * kHeight);
  field_engine::EvaluatePicture(CaptureScene(), kWidth, kHeight, picture.data());
  // Sixteen hexadecimal digits and the terminating null. The zero padding in %016llx keeps a
  // fingerprint with leading zeros at the full width.
  char fingerprint[17];
  std::snprintf(
      fingerprint, sizeof fingerprint, "%016llx",
      static_cast<unsigned long long>(testing::Fingerprint(picture.data(), picture.size())));
  EXPECT_EQ(lines[4], std::string("picture 1 ") + fingerprint);
}

// --- What the user may get wrong -------------------------------------------

struct BadInputCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
  // Without the line's end, which the test adds. It is compared with the whole of stderr, so a
  // second line or a further warning fails the case.
  const char* message;  // the one line on stderr
  friend void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }
};

class WindowsBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(WindowsBadInput, IsOneLineAndItsExitCodeAndLeavesNothing) {
  const BadInputCase& c = GetParam();
  const ScratchDirectory dir;
  // A read-only file to be refused, and a folder.
  {
    // The stream is a temporary, destroyed at the end of this statement, so "kept" is written out
    // and the file closed before its write permission is taken away below.
    std::ofstream(dir.path() / "read-only.png") << "kept";
    // Without further options fs::permissions replaces the whole mode, so no one keeps the right
    // to write.
    fs::permissions(dir.path() / "read-only.png", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(dir.path() / "folder.png");
  }
  // Taken after the two entries are made, so the comparison after the run shows a file that was
  // added or removed. The checks after it look at what the entries hold.
  const std::vector<fs::path> before = EntriesOf(dir.path());
  const Finished windows = RunWindows(dir.path(), kWindowsProgram, c.arguments);
  EXPECT_EQ(windows.exit_code, c.exit_code) << windows.err;
  EXPECT_EQ(windows.err, std::string(c.message) + "\n");
  EXPECT_EQ(windows.out, "");
  EXPECT_EQ(EntriesOf(dir.path()), before);
  EXPECT_EQ(ReadFile(dir.path() / "read-only.png"), "kept");
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder.png"));
}

// The first three cases are well-formed command lines whose target cannot be written, and end with
// kExitError. The last two are refused for what they ask, and end with kExitUsage.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsBadInput,
    ::testing::Values(
        BadInputCase{"ReadOnlyTarget",
                     {"--seed", "7", "--render", "read-only.png"},
                     kExitError,
                     "zeltran: cannot write read-only.png: Permission denied"},
        BadInputCase{"AFolderNamedAsTheStill",
                     {"--seed", "7", "--render", "folder.png"},
                     kExitError,
                     "zeltran: cannot write folder.png: is a folder"},
        BadInputCase{"MissingFolder",
                     {"--seed", "7", "--render", "missing/still.png"},
                     kExitError,
                     "zeltran: cannot write missing/still.png: Path not found"},
        BadInputCase{"UnknownOption",
                     {"--seed", "7", "--colour"},
                     kExitUsage,
                     "zeltran: The following argument was not expected: --colour"},
        BadInputCase{"VideoFile",
                     {"--seed", "7", "--record", "loop.mp4"},
                     kExitUsage,
                     "zeltran: this build writes no video files (built without ZELTRAN_VIDEO)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsInterruption, ACtrlCLeavesNothingAndEndsWith255) {
  // Wine hands SIGINT to a console program as the console's Ctrl+C event.
  const ScratchDirectory dir;
  // Kept apart from `dir`, because the wait below takes the first entry in `dir` as the sign that
  // the export has begun. The stream files there would end the wait at once.
  const ScratchDirectory streams;
  // At 192 million pixels a frame the export is long enough for the signal to arrive while it is
  // still being written.
  ChildProcess child({ZELTRAN_WINE, kWindowsProgram.string(), "--seed", "7", "--size",
                      "16000x12000", "--record", "big.gif"},
                     WineEnvironment(), dir.path(), streams.path() / "err", streams.path() / "out");
  // The export has begun once its hidden file is there.
  ASSERT_TRUE(
      testing::WaitUntil([&] { return !fs::is_empty(dir.path()); }, std::chrono::minutes(1)));
  child.Signal(SIGINT);
  EXPECT_EQ(child.WaitForExit(std::chrono::minutes(1)), kExitBreak);
  std::string err = ReadFile(streams.path() / "err");
  std::erase(err, '\r');
  EXPECT_EQ(err, "zeltran: interrupted\n");
  // The message is evaluated only when the check fails, that is when the folder has an entry, so
  // front() is not called on an empty list.
  EXPECT_TRUE(fs::is_empty(dir.path())) << EntriesOf(dir.path()).front();
}

// A Ctrl+C before the file has its name removes it and ends with 255; once
// it has its name the export is done: the file stays, and the exit is 0.
TEST(WindowsInterruption, EndsAsTheFileStandsAtTheCommit) {
  struct Case {
    // Passed to the probe as its second argument, to say on which side of the commit it waits for
    // the signal.
    const char* when;
    int exit_code;
    const char* err;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"before", kExitBreak, "zeltran: interrupted\n", {}},
      {"after", kExitOk, "", {"still.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("interrupted ") + c.when + " the commit");
    // New folders for each case: an old "ready" would end the wait before the second probe had
    // come to its commit.
    const ScratchDirectory dir;
    const ScratchDirectory streams;
    ChildProcess child(
        {ZELTRAN_WINE, (kWindowsBuild / "tests/windows/zeltran_interruption_probe.exe").string(),
         "still.png", c.when},
        WineEnvironment(), dir.path(), streams.path() / "err", streams.path() / "out");
    // The file is read again until the probe has written its word. Only the start is compared, so
    // the line's end after it does not matter.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return ReadFile(streams.path() / "out").starts_with("ready"); },
                           std::chrono::minutes(1)))
        << "the probe never came to its commit; " << ReadFile(streams.path() / "err");
    child.Signal(SIGINT);
    EXPECT_EQ(child.WaitForExit(std::chrono::minutes(1)), c.exit_code);
    std::string err = ReadFile(streams.path() / "err");
    std::erase(err, '\r');
    EXPECT_EQ(err, c.err);
    std::vector<std::string> names;
    for (const fs::path& entry : EntriesOf(dir.path())) names.push_back(entry.filename().string());
    EXPECT_EQ(names, c.names);
    // Only the "after" case leaves a file, and its contents must be complete: the name alone would
    // not show that the interruption had cut nothing off.
    if (!c.names.empty()) {
      EXPECT_EQ(ReadFile(dir.path() / "still.png"), "the whole export\n");
    }
  }
}

// --- The download ------------------------------------------------------------

// The zip the Windows build made, unpacked into `folder`; its one folder.
fs::path Unpack(const fs::path& folder) {
  // Stays empty if there is no zip. If there are several, the last in sorted order is taken.
  fs::path zip;
  for (const fs::path& entry : EntriesOf(kWindowsBuild)) {
    if (entry.extension() == ".zip") zip = entry;
  }
  // An empty path stands for a missing zip, and below for a failed unpacking. Callers must check
  // for it before they build paths on the result.
  if (zip.empty()) return {};
  // CMake's tar also reads zip files, so no separate unzip program is needed. It unpacks into its
  // working folder, which is `folder`.
  ChildProcess tar({ZELTRAN_CMAKE, "-E", "tar", "xf", zip.string()}, {"PATH=/usr/bin:/bin"},
                   folder);
  if (tar.WaitForExit(std::chrono::minutes(1)) != 0) return {};
  // Relies on the zip's top folder being named as the zip is without its extension: "name.zip"
  // gives folder/name.
  return folder / zip.stem();
}

TEST(WindowsDownload, HoldsTheProgramItsFontsTheReadmeAndTheLicencesAndNoDll) {
  const ScratchDirectory dir;
  const fs::path unpacked = Unpack(dir.path());
  ASSERT_FALSE(unpacked.empty()) << "no zip in " << kWindowsBuild;
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), unpacked).string());
  }
  // The order is by byte value, and `expected` must be written in it: capitals come before small
  // letters, so "README.txt" precedes "fonts/" and "GPL-3.txt" precedes "cli11.txt".
  std::sort(files.begin(), files.end());
  const std::vector<std::string> expected = {"LICENCES/GPL-2.txt",
                                             "LICENCES/GPL-3.txt",
                                             "LICENCES/cli11.txt",
                                             "LICENCES/gcc-runtime.txt",
                                             "LICENCES/giflib.txt",
                                             "LICENCES/highway.txt",
                                             "LICENCES/libpng1.6.txt",
                                             "LICENCES/libsdl2.txt",
                                             "LICENCES/mingw-w64.txt",
                                             "LICENCES/onetbb.txt",
                                             "LICENCES/zeltran.txt",
                                             "LICENCES/zlib.txt",
                                             "README.txt",
                                             "fonts/cp865-8x8.psf.gz",
                                             "fonts/default8x16.psf.gz",
                                             "zeltran.exe",
                                             "zeltran.scr"};
  // The lists must be equal, so a file too many, such as a DLL, fails as a missing one does.
  EXPECT_EQ(files, expected);
  // The README and the licences read in Notepad: CR LF line ends.
  const std::string readme = ReadFile(unpacked / "README.txt");
  EXPECT_NE(readme.find("ZELTRAN for Windows\r\n"), std::string::npos);
  // The line above proves one CR LF pair; the counts extend it to the rest of the text, since one
  // more line ended by LF alone would make them differ.
  EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'),
            std::count(readme.begin(), readme.end(), '\r'));
  // Linked statically: the programs need only the system's own DLLs.
  const std::vector<std::string> system_dlls = {
      "ADVAPI32.dll", "bcrypt.dll",   "GDI32.dll",   "IMM32.dll",  "KERNEL32.dll", "msvcrt.dll",
      "ole32.dll",    "OLEAUT32.dll", "SHELL32.dll", "USER32.dll", "VERSION.dll",  "WINMM.dll"};
  for (const char* program : {"zeltran.exe", "zeltran.scr"}) {
    // objdump -p prints the import table among other headers, and sed keeps only what follows "DLL
    // Name: ", one DLL a line.
    const testing::CommandResult imports = testing::RunCommand(
        "x86_64-w64-mingw32-objdump -p " + testing::ShellQuote((unpacked / program).string()) +
        " | sed -n 's/^\\s*DLL Name: //p'");
    ASSERT_TRUE(imports.ok);
    // A pipeline's status is that of its last command, here sed, so a failing objdump would show
    // only as empty output. Without this check the loop below would then pass with nothing to
    // test.
    ASSERT_FALSE(imports.output.empty()) << program;
    for (const std::string& dll : Lines(imports.output)) {
      // The comparison is case-sensitive, so the list must spell each name as the import table
      // does: "bcrypt.dll" but "KERNEL32.dll".
      EXPECT_NE(std::find(system_dlls.begin(), system_dlls.end(), dll), system_dlls.end())
          << program << ": " << dll;
    }
  }
}

TEST(WindowsDownload, WithoutItsFontsTheProgramSaysWhereItLookedInOneLine) {
  const ScratchDirectory dir;
  const fs::path unpacked = Unpack(dir.path());
  ASSERT_FALSE(unpacked.empty());
  fs::remove_all(unpacked / "fonts");
  // No display is needed: the fonts are looked for first.
  const Finished run = RunWindows(dir.path(), unpacked / "zeltran.exe", {"--seed", "1"});
  EXPECT_EQ(run.exit_code, kExitError);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("default8x16.psf.gz"), std::string::npos) << lines[0];
  // The C++ escape stands for a single backslash: the message must name the fonts folder by a
  // Windows path and tell the user what to do.
  EXPECT_NE(lines[0].find("\\fonts: unpack the download again"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("console-data"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace zeltran
