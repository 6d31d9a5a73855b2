/*
 * Keeps the parameter changes of one process call as a list of queues, one per parameter ID, and
 * shows them to the plug-in through the VST3 interfaces. addPoint() fills them by way of
 * addParameterData(), and the plug-in reads them back by index. The pointers handed out lead into
 * the vector of queues.
 */
#include "HostParameterChanges.h"

using namespace Steinberg;

void HostParameterChanges::addPoint (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value)
{
    int32 index = 0;
    int32 pointIndex = 0;
    addParameterData (id, index)->addPoint (sampleOffset, value, pointIndex);
}

int32 PLUGIN_API HostParameterChanges::getParameterCount()
{
    return (int32) queues.size();
}

Vst::IParamValueQueue* PLUGIN_API HostParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API HostParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (size_t i = 0; i < queues.size(); ++i)
    {
        if (queues[i].getParameterId() == id)
        {
            index = (int32) i;
            return &queues[i];
        }
    }

    // A new queue goes to the end, so earlier indices stay valid, but the vector may move its
    // elements: queue pointers fetched before this are not to be used after it.
    queues.emplace_back (id);
    index = (int32) queues.size() - 1;
    return &queues.back();
}

tresult PLUGIN_API HostParameterChanges::queryInterface (const TUID iid, void** object)
{
    // The macro returns from the function on a match, so the end is reached only for other
    // interfaces.
    QUERY_INTERFACE (iid, object, FUnknown::iid, Vst::IParameterChanges)
    QUERY_INTERFACE (iid, object, Vst::IParameterChanges::iid, Vst::IParameterChanges)
    *object = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API HostParameterChanges::Queue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= (int32) points.size())
        return kResultFalse;

    sampleOffset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return kResultTrue;
}

tresult PLUGIN_API HostParameterChanges::Queue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // Points keep the order in which they were added; nothing sorts them by offset.
    points.emplace_back (sampleOffset, value);
    index = (int32) points.size() - 1;
    return kResultTrue;
}

tresult PLUGIN_API HostParameterChanges::Queue::queryInterface (const TUID iid, void** object)
{
    QUERY_INTERFACE (iid, object, FUnknown::iid, Vst::IParamValueQueue)
    QUERY_INTERFACE (iid, object, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
    *object = nullptr;
    return kNoInterface;
}
