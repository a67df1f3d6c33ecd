#pragma once

#include "ui/face.h"

namespace orvi {

Face* make_customer_face(App* app);   // the shipped window
Face* make_developer_face(App* app);  // every setting and the live log

}  // namespace orvi
