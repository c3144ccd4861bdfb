// FIXME: remove once extract_archive.cpp has moved into file/ beside the module's header.
#pragma once

#include "service/file/file_service.h"
