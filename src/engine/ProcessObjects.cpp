// Definitions of the process-wide objects. Their order here is their order
// of construction (and the reverse of destruction): keep it.
#include "engine/ProcessObjects.h"

COsIni Ini;
COsLog Log;
