// A stand-in GSSAPI library for the Negotiate tests: it answers the calls the
// program makes, the way the variables below ask, and writes down each call.
// Built twice: complete, and without gss_acquire_cred.

#include <gssapi/gssapi.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string& calls() {
  static std::string text;
  return text;
}
int context_object = 0;
int import_count = 0;

bool set(const char* name) { return std::getenv(name) != nullptr; }

std::string type_name(gss_OID type) {
  if (type == nullptr || type->length != 10) return "other";
  const auto* bytes = static_cast<const unsigned char*>(type->elements);
  if (bytes[8] == 0x01 && bytes[9] == 0x04) return "host";
  if (bytes[8] == 0x02 && bytes[9] == 0x01) return "principal";
  return "other";
}

}  // namespace

extern "C" {

const char* fake_gss_calls() { return calls().c_str(); }

OM_uint32 gss_import_name(OM_uint32* minor, gss_buffer_t text, gss_OID type, gss_name_t* name) {
  calls() += "import " + std::string(static_cast<const char*>(text->value), text->length) + " " + type_name(type) + "\n";
  ++import_count;
  if (set("FAKE_GSS_REFUSE_IMPORTS") || (set("FAKE_GSS_REFUSE_FIRST_IMPORT") && import_count == 1)) {
    *minor = 18;
    return 0x00020000 + static_cast<OM_uint32>(import_count);
  }
  *minor = 0;
  *name = reinterpret_cast<gss_name_t>(&context_object);
  return 0;
}

OM_uint32 gss_release_name(OM_uint32*, gss_name_t* name) {
  calls() += "release_name\n";
  *name = GSS_C_NO_NAME;
  return 0;
}

OM_uint32 gss_release_buffer(OM_uint32*, gss_buffer_t buffer) {
  calls() += "release_buffer\n";
  std::free(buffer->value);
  buffer->value = nullptr;
  buffer->length = 0;
  return 0;
}

OM_uint32 gss_release_cred(OM_uint32*, gss_cred_id_t*) { return 0; }
OM_uint32 gss_release_oid_set(OM_uint32*, gss_OID_set*) { return 0; }

OM_uint32 gss_delete_sec_context(OM_uint32*, gss_ctx_id_t* context, gss_buffer_t) {
  calls() += "delete\n";
  *context = GSS_C_NO_CONTEXT;
  return 0;
}

#ifndef FAKE_GSS_WITHOUT_ACQUIRE
OM_uint32 gss_acquire_cred(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t, gss_cred_id_t*,
                           gss_OID_set*, OM_uint32*) {
  return 0;
}
#endif

OM_uint32 gss_init_sec_context(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t* context, gss_name_t, gss_OID mechanism,
                               OM_uint32 flags, OM_uint32 time, gss_channel_bindings_t, gss_buffer_t input, gss_OID*,
                               gss_buffer_t output, OM_uint32*, OM_uint32*) {
  calls() += "init " + std::string(*context == GSS_C_NO_CONTEXT ? "new" : "same") + " input=" +
             std::to_string(input == GSS_C_NO_BUFFER ? -1 : static_cast<long>(input->length)) +
             " mech=" + std::to_string(mechanism->length) + " flags=" + std::to_string(flags) +
             " time=" + std::to_string(time) + "\n";
  if (set("FAKE_GSS_REFUSE_STEP")) {
    *minor = 18;
    return 0x000D0000;
  }
  *minor = 0;
  if (input == GSS_C_NO_BUFFER) {
    *context = reinterpret_cast<gss_ctx_id_t>(&context_object);
    output->value = std::malloc(2);
    std::memcpy(output->value, "t1", 2);
    output->length = 2;
    return GSS_S_CONTINUE_NEEDED;
  }
  output->value = nullptr;
  output->length = 0;
  return GSS_S_COMPLETE;
}

}  // extern "C"
