// The menu engine: definition, running, drawing and bar movement.
#pragma once

#include "menu/menu_definition.h"
#include "menu/menu_drawing.h"
#include "menu/menu_processing.h"
