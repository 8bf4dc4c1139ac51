#include "providers/statistics_provider.h"
