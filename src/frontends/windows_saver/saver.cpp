/*
 * Picks one mode from the options and carries it to an exit code. RunSaver shows the dialog, or
 * loads the fonts, makes a SaverSurface and hands it to Draw, which runs the live loop on it. When
 * the whole saver runs, StartMonitor launches this same program with a number for each further
 * monitor. Those processes come back through RunSaver and look the number up in Monitors, so both
 * enumerations must give the same order.
 */
#include "frontends/windows_saver/saver.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontends/windows_saver/saver_surface.h"
#include "frontends/windows_saver/settings.h"
#include "live/fonts.h"
#include "live/run_live.h"
#include "platform/exit_codes.h"

namespace zeltran {
namespace {

// The LPARAM carries the address of the vector in Monitors; returning FALSE would stop the
// enumeration at this monitor.
BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT rect, LPARAM monitors) {
  reinterpret_cast<std::vector<RECT>*>(monitors)->push_back(*rect);
  return TRUE;
}

std::vector<RECT> Monitors() {
  std::vector<RECT> monitors;
  ::EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

// Passes on the address of graphics_font, so the caller's fonts must stay alive until RunLive
// returns.
int Draw(SaverSurface& surface, const LiveOptions& live, const BitmapFont& text_font,
         const BitmapFont& graphics_font) {
  LiveRun run{.program = live.program,
              .machine = MachineOptionsOf(live, &graphics_font),
              .advance = live.advance,
              .blocked = {},
              .probe = live.scene_probe,
              .painting = {.picture = PictureSource::kRedrawnFilling},
              .observe = {}};
  // The monitors' processes start within the same hundredth of a second.
  run.machine.seed_mix =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(surface.window()));
  return RunLive(surface, run, text_font);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// This program over monitor `index`, with the run's pace and advance, in
// `job` (so that it ends with this process, however this one ends).
HANDLE StartMonitor(int index, const LiveOptions& live, HANDLE job) {
  wchar_t program[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
  // For monitor 1 at the gentle pace without an advance, the arguments are --saver-monitor 1
  // --pace gentle --advance 0.
  std::wstring command = Quoted(program) + L" --saver-monitor " + std::to_wstring(index) +
                         L" --pace " + (live.pace == Pace::kOriginal ? L"original" : L"gentle");
  const std::string advance = live.advance ? AdvanceText(*live.advance) : "0";
  command += L" --advance " + std::wstring(advance.begin(), advance.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Starting suspended
  // lets the process join the job before it runs any code.
  if (!::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
    return nullptr;
  }
  if (job != nullptr) ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

// The running saver: this process over the first monitor, one process of
// its own over each other; all end when one of them does.
int RunOverEveryMonitor(const LiveOptions& live, const BitmapFont& text_font,
                        const BitmapFont& graphics_font) {
  const std::vector<RECT> monitors = Monitors();
  if (monitors.empty()) {
    std::fputs("zeltran: Windows names no monitor to cover\n", stderr);
    return kExitError;
  }
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Windows closes a dead process's handles too, so the limit also works if this process
    // crashes.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  std::vector<HANDLE> others;
  // Starts at 1 since this process draws monitor 0: three monitors make two more processes. One
  // that fails to start is left out and the rest go on.
  for (int i = 1; i < static_cast<int>(monitors.size()); ++i) {
    if (HANDLE process = StartMonitor(i, live, job)) others.push_back(process);
  }
  int exit_code = kExitOk;
  {
    // The surface only waits on these handles; they are closed below, after it has gone.
    SaverSurface surface(monitors.front(), others);
    exit_code = Draw(surface, live, text_font, graphics_font);
  }
  // Closing the job ends the other monitors' processes.
  if (job != nullptr) ::CloseHandle(job);
  for (HANDLE process : others) ::CloseHandle(process);
  return exit_code;
}

}  // namespace

int RunSaver(const SaverOptions& options, const LiveOptions& live) {
  // Without a mode the dialog is shown. Settings wins over the other modes, then inside, then
  // monitor.
  if (options.settings || (!options.run && !options.inside && !options.monitor)) {
    ShowSettingsDialog(nullptr);
    return kExitOk;
  }
  const auto fonts = LoadLiveFonts(live.fonts);
  if (!fonts) return kExitError;
  try {
    if (options.inside) {
      SaverSurface surface(reinterpret_cast<HWND>(*options.inside));
      return Draw(surface, live, *fonts->text, fonts->graphics);
    }
    if (options.monitor) {
      const std::vector<RECT> monitors = Monitors();
      // A monitor may have gone since the number was given out; that counts as a normal end.
      if (*options.monitor >= static_cast<int>(monitors.size())) return kExitOk;
      SaverSurface surface(monitors[static_cast<std::size_t>(*options.monitor)], {});
      return Draw(surface, live, *fonts->text, fonts->graphics);
    }
    return RunOverEveryMonitor(live, *fonts->text, fonts->graphics);
  } catch (const SaverError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  }
  return kExitError;
}

}  // namespace zeltran
