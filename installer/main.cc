// The installer's entry point: start-up, the main window, shutdown.
#include "installer/boot.h"

int main() {
  boot::Initialize();
  boot::Uninitialize();
  return 0;
}
