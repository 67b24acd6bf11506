#include "plugin/PluginComponents.h"

#include "platform/components/Components.h"

using zeva::platform::com::CLSID;
using zeva::platform::com::IID;
namespace components = zeva::platform::components;

// The ids the stand-in components register under, initialised as constants: set before any
// object made at start-up reads them.
constinit const CLSID CLSID_CertControl = components::CLSID_CertControl;
constinit const IID IID_ICertControl = components::IID_ICertControl;
constinit const CLSID CLSID_AuxObject = components::CLSID_AuxObject;
constinit const IID IID_IAuxObject = components::IID_IAuxObject;
constinit const CLSID CLSID_Vardex = components::CLSID_Vardex;
constinit const IID IID_IVardexContext = components::IID_IVardexContext;
constinit const IID IID_IVardexItem = components::IID_IVardexItem;
