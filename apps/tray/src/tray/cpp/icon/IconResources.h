#pragma once

// The program's own pictures, for the icon files that cannot be read.
#define IDI_VANTREL_ON 145
#define IDI_VANTREL_OFF 146
