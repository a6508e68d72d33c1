// The one-line error message next to the cursor, dismissed by any key.
#pragma once

int win_error_popup(const char* message);
