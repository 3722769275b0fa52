// The window's generated controls (Ui::TF_Relat), for code outside this
// folder that reaches them by name through TF_Relat::ui().
#pragma once

#include "reports/tf_relat.h"
#include "ui_tf_relat.h"
