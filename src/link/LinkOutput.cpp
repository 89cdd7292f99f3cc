/*
 * Defines the output interface's virtual destructor in one translation unit.
 */
#include "link/LinkOutput.h"

LinkOutput::~LinkOutput() = default;
