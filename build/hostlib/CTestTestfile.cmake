# CMake generated Testfile for 
# Source directory: /work/main/hostlib
# Build directory: /work/main/build/hostlib
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("ifr")
