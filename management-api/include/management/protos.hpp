// The generated management messages (packages zt.management.models and zt.management.services). Include it from
// source files only: it brings in the protobuf runtime's headers.
#pragma once

#include "zt/management/models.pb.h"
#include "zt/management/services.pb.h"
