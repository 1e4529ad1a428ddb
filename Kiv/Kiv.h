// All of the framework.
#pragma once

#include <Kiv/log/Connection.h>
#include <Kiv/log/ConnectionDir.h>
#include <Kiv/object/Entity.h>
#include <Kiv/object/Module.h>
#include <Kiv/object/Reactor.h>
#include <Kiv/reflect/GenericIf.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/Log.h>
#include <Kiv/system/OwnedFd.h>
#include <Kiv/system/Trace.h>
#include <Kiv/tree/ActivityManagerConfig.h>
#include <Kiv/tree/Clock.h>
#include <Kiv/tree/Dir.h>
#include <Kiv/tree/FileDescriptor.h>
#include <Kiv/tree/Request.h>
#include <Kiv/value/Text.h>
