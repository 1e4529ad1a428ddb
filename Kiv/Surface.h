// What generated headers are built on.
#pragma once

#include <Kiv/log/Doors.h>
#include <Kiv/object/Mutators.h>
#include <Kiv/object/Reactor.h>
#include <Kiv/reflect/ObjectIf.h>
#include <Kiv/reflect/ValueIf.h>
#include <Kiv/value/Fields.h>
#include <Kiv/value/Text.h>
#include <Kiv/value/Wire.h>
