#!/usr/bin/env bash
# One entry point from GLSL 4.50 to the GLSL ES 3.10 the GLES backend runs:
#   compile-entry-point.sh SOURCE STAGE OUTPUT DEPFILE INCLUDE_DIR [--dual-source] [-DNAME...]
# STAGE is vert or frag. glslangValidator compiles to SPIR-V (one `main`,
# chosen by the stage define), spirv-val checks it, spirv-cross writes GLSL ES
# with clip-space y flipped in vertex stages (everything is drawn upside down
# into textures; see the render README). --dual-source adds the extension
# line that the second fragment output needs, which spirv-cross does not
# write for ES.
set -euo pipefail
source_file=$1 stage=$2 output=$3 depfile=$4 include_dir=$5
shift 5
dual_source=0
defines=()
for argument in "$@"; do
  if [[ $argument == --dual-source ]]; then dual_source=1; else defines+=("$argument"); fi
done
case $stage in
  vert) defines+=(-DZEPH_VERTEX); cross_flags=(--flip-vert-y) ;;
  frag) defines+=(-DZEPH_FRAGMENT); cross_flags=() ;;
  *) echo "compile-entry-point.sh: unknown stage $stage" >&2; exit 2 ;;
esac
spirv="$output.spv"
glslangValidator --quiet -V -S "$stage" "${defines[@]}" -I"$include_dir" --depfile "$depfile" \
  -o "$spirv" "$source_file"
# The depfile names the SPIR-V file; the build knows the step by its final output.
sed -i "1s|^$spirv:|$output:|" "$depfile"
spirv-val "$spirv"
spirv-cross --es --version 310 --remove-unused-variables "${cross_flags[@]}" --output "$output.tmp" "$spirv"
if [[ $dual_source == 1 ]]; then
  { head -n 1 "$output.tmp"; echo "#extension GL_EXT_blend_func_extended : require"; tail -n +2 "$output.tmp"; } \
    > "$output.tmp2"
  mv "$output.tmp2" "$output.tmp"
fi
mv "$output.tmp" "$output"
