// A codec header that reaches up into the add-in: the include graph check must refuse it.
#pragma once

#include "addin/base/com_object.h"
