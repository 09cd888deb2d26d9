// The launcher's version as its version block and its log state it.
#pragma once

#define TAVLAN_FILE_VERSION "1.0.0.1"
