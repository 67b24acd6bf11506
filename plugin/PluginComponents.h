// Class and interface ids of the outside components behind the plug-in functions.
#pragma once

#include "platform/com/Com.h"

// The certificate control: function IDs 1 to 61.
extern const zeva::platform::com::CLSID CLSID_CertControl;
extern const zeva::platform::com::IID IID_ICertControl;
// The auxiliary object of function ID 62, made for one request.
extern const zeva::platform::com::CLSID CLSID_AuxObject;
extern const zeva::platform::com::IID IID_IAuxObject;
// The VARDEX certificate component: context objects, and the item objects they hand out.
extern const zeva::platform::com::CLSID CLSID_Vardex;
extern const zeva::platform::com::IID IID_IVardexContext;
extern const zeva::platform::com::IID IID_IVardexItem;
