# Installs the run-time files of SOURCE (res/) into DEST (the program folder):
#   cmake -DSOURCE=<res> -DDEST=<program folder> -P install_res.cmake
# Every shipped file is brought up to date, except the files the recorder or its operator change
# in place (the device configuration it rewrites after each change, the application settings
# with the port and password): those are installed only where they are missing, so a rebuild
# never takes back what was set.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE OR NOT DEST)
  message(FATAL_ERROR "install_res.cmake needs -DSOURCE=<folder> and -DDEST=<folder>")
endif()

set(kept_files init_config.xml app_config.xml)

file(GLOB_RECURSE files RELATIVE ${SOURCE} LIST_DIRECTORIES false ${SOURCE}/*)
foreach(file IN LISTS files)
  if(file IN_LIST kept_files AND EXISTS ${DEST}/${file})
    continue()
  endif()
  get_filename_component(folder ${DEST}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${SOURCE}/${file} ${DEST}/${file} ONLY_IF_DIFFERENT)
endforeach()
