#include "screen/window.h"

WindowSystem window_system;
