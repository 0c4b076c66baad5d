// Run under Wine by the Windows tests: the x87 control word where the program
// computes in its extended type, and what it computes there.
//
//   zeltran_precision_probe SEED WIDTHxHEIGHT
//
// prints, one line each:
//   main CW                      the main thread's control word at the start
//   program CW_BEFORE CW_AFTER LINE
//                                a thread started at a double's precision
//                                (0x027F, as Windows starts threads), before
//                                and after it installs a machine, and the first
//                                scene of SEED it then draws, as
//                                zeltran_first_scenes prints it
//   worker-start CW...           the control words oneTBB's workers start with
//   worker-band CW...            and have after a band of the engine's
//   picture EQUAL FINGERPRINT    whether SEED's first scene at the size, on
//                                four threads, equals the one-thread picture,
//                                and the picture's fingerprint
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fieldengine/field_engine.h"
#include "fieldengine/scene_capture.h"
#include "frontends/headless/headless_pc.h"
#include "platform/extended_precision.h"
#include "platform/services.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"

namespace {

using zeltran::X87ControlWord;

std::uint64_t Fingerprint(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

void LoadControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0;
  int height = 0;
  if (argc != 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: zeltran_precision_probe SEED WIDTHxHEIGHT\n");
    return 2;
  }
  const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
  zeltran::field_engine::KeepWorkersToTheEnd();
  std::printf("main %s\n", Hex(X87ControlWord()).c_str());

  zeltran::field_engine::SceneDescription scene;
  std::thread program([&] {
    LoadControlWord(0x027F);
    const unsigned before = X87ControlWord();
    zeltran::HeadlessPc<> pc(zeltran::MachineOptions{});
    zeltran::Machine& machine = pc.machine;
    const zeltran::ActiveMachineScope scope(machine);
    const unsigned after = X87ControlWord();
    SetGraphicsMode();
    MaxX = 319;
    MaxY = 199;
    PaletteOffset = 0;
    machine.set_seed(seed);
    ChooseScene();
    scene = zeltran::CaptureScene();
    DrawScene();
    const auto& dac = machine.adapter().dac();
    std::printf("program %s %s %08x %s %2d %016llx %016llx\n", Hex(before).c_str(),
                Hex(after).c_str(), seed, Framed ? "framed  " : "unframed", PointCount,
                static_cast<unsigned long long>(Fingerprint(Framebuffer, 64000)),
                static_cast<unsigned long long>(
                    Fingerprint(reinterpret_cast<const std::uint8_t*>(dac.data()), sizeof dac)));
  });
  program.join();

  // The workers' words as they start, before the engine has run on them: a
  // parallel loop that only looks. However busy the machine, a worker joins
  // in: the main thread's first task waits until one has taken a task.
  std::mutex mutex;
  std::condition_variable worker_seen;
  std::set<unsigned> start_words;
  std::set<unsigned> band_words;
  const std::thread::id main_thread = std::this_thread::get_id();
  // Words seen on the workers go into `words`; the main thread waits there
  // until a worker's is in.
  const auto note_word = [&](std::set<unsigned>& words) {
    const unsigned word = X87ControlWord();
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() == main_thread) {
      worker_seen.wait(lock, [&] { return !words.empty(); });
    } else {
      words.insert(word);
      worker_seen.notify_all();
    }
  };
  tbb::task_arena arena(4);
  arena.execute([&] { tbb::parallel_for(0, 64, [&](int) { note_word(start_words); }); });
  // The picture on four threads, the words after each band on a worker (the
  // main thread waits after its first band until a worker has done one); then
  // on one thread.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> threaded(size);
  std::vector<std::uint8_t> single(size);
  arena.execute([&] {
    zeltran::field_engine::EvaluatePicture(scene, width, height, threaded.data(),
                                           [&](int) { note_word(band_words); });
  });
  tbb::task_arena(1).execute(
      [&] { zeltran::field_engine::EvaluatePicture(scene, width, height, single.data()); });
  const auto print_words = [](const char* name, const std::set<unsigned>& words) {
    std::printf("%s", name);
    for (const unsigned word : words) std::printf(" %s", Hex(word).c_str());
    std::printf("\n");
  };
  print_words("worker-start", start_words);
  print_words("worker-band", band_words);
  std::printf("picture %d %016llx\n",
              std::memcmp(threaded.data(), single.data(), size) == 0 ? 1 : 0,
              static_cast<unsigned long long>(Fingerprint(threaded.data(), size)));
  return 0;
}
