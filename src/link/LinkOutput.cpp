/*
 * Makes reply frames optional to handle: by default they are ignored.
 */
#include "link/LinkOutput.h"

LinkOutput::~LinkOutput() = default;

void LinkOutput::OnReplyFrame(const uint8_t*, int32_t) {}
