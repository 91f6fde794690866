// Descriptors and files, for main.cpp: one header for the tool's I/O,
// each concern in a file of its own (descriptors, clean-up on signals, the
// descriptor source and sink, the mapped window, the input, the outputs).
#pragma once

#include "descriptors.h"
#include "fd_streams.h"
#include "input_file.h"
#include "mapped_source.h"
#include "output_file.h"
