#pragma once
// The fixed answers of plugMain (host/function_answers.def) and how a call meets the
// condition of each.

#include <cstdint>

#include "effect/params.h"
#include "host/plugin_interface.h"

enum class AnswerCondition
{
    ALWAYS,
    WITH_INSTANCE,
    WITH_INSTANCE_AND_RECORD,
    WITH_INSTANCE_CHANNEL_0,
    WITH_PARAMETER_INDEX,
};

// What a call with this instance handle and input gets from a code of the table.
// A switch over the codes expands the table into one case per row that calls this.
constexpr uint64_t FixedAnswerTo(AnswerCondition condition, uint64_t answer, bool hasInstance, uint64_t input)
{
    const auto number = static_cast<uint32_t>(input);  // hosts may leave the upper half dirty
    bool met          = false;
    switch (condition)
    {
    case AnswerCondition::ALWAYS: met = true; break;
    case AnswerCondition::WITH_INSTANCE: met = hasInstance; break;
    case AnswerCondition::WITH_INSTANCE_AND_RECORD: met = hasInstance && input != 0; break;
    case AnswerCondition::WITH_INSTANCE_CHANNEL_0: met = hasInstance && number == 0; break;
    case AnswerCondition::WITH_PARAMETER_INDEX: met = number < PARAM_COUNT; break;
    }
    return met ? answer : PLUG_FAILURE;
}
