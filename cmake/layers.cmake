# The layers, written once: each folder of src/ and the folders below it that it may
# include. The build makes each folder's library from it (vnl_ and the folder's last part:
# pc/host gives vnl_host) and links it to the libraries of those folders;
# check_layers.cmake refuses an include that is not on it, and the layers test holds the
# table in doc/architecture.md to it. The folder "." is src/main.cpp, the start-up order.
set(VNL_LAYERS
  "tables:"
  "pc/host:tables"
  "pc:pc/host tables"
  "textutil:pc tables"
  "screen:pc tables textutil"
  "failure:pc screen tables textutil"
  "run:pc tables textutil"
  "archive:pc run tables textutil"
  "driver:archive failure pc run screen tables textutil"
  ".:archive driver failure pc pc/host run screen tables textutil")

# Splits one entry into its folder and the folders below it.
macro(vnl_layer_parts entry folder_var below_var)
  string(REPLACE ":" ";" _vnl_parts "${entry}")
  list(GET _vnl_parts 0 ${folder_var})
  list(LENGTH _vnl_parts _vnl_count)
  set(${below_var} "")
  if(_vnl_count GREATER 1)
    list(GET _vnl_parts 1 ${below_var})
    separate_arguments(${below_var})
  endif()
endmacro()

# The library a folder builds: vnl_ and the folder's last part.
function(vnl_layer_library folder out_var)
  get_filename_component(last ${folder} NAME)
  set(${out_var} vnl_${last} PARENT_SCOPE)
endfunction()
