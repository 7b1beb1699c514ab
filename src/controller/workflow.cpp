#include "controller/workflow.h"
