// placeholder until the libcurl client lands
#include "cornice/core/http_client.h"
