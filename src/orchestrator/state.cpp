#include "orchestrator/state.hpp"
