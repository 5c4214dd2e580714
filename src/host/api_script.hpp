#pragma once
namespace ovd::host {
const char* api_script();
}
