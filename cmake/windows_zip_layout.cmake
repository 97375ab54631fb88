# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the Windows zip's staged files, which
# become the zip's one folder: flat, the programs beside the user guide, which
# gets CR LF line ends so that Notepad shows its lines.
set(top ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB programs ${top}/bin/*.exe)
foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  file(RENAME ${program} ${top}/${name})
endforeach()
file(READ ${top}/share/doc/taskvane/readme.txt text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${top}/readme.txt "${text}")
file(REMOVE_RECURSE ${top}/bin ${top}/share)
