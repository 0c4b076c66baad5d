// A video module of other code, for the tests of the modules the program
// refuses: its table carries the stamp it was built with
// (ZELTRAN_OTHER_STAMP), and its call only says that it ran. The table is
// laid out as the program's, without its types.
#include <unistd.h>

namespace {

[[noreturn]] void SayItRan() {
  static constexpr char kMessage[] = "the other module ran\n";
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(7);
}

struct Table {
  const char* stamp;
  void (*export_video)();
};

constexpr Table kTable{ZELTRAN_OTHER_STAMP, SayItRan};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* zeltran_video_module() {
  return &kTable;
}
