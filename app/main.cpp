// The program on a Linux terminal; command-line arguments are ignored.
#include "app/app.h"
#include "platform/host/host_run.h"

int main() { return host_run(app_main); }
