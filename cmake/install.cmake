# What `cmake --install` puts under the prefix: the program, its manual
# page, its bash completion and the README. Nothing of the test suite (test
# programs, the helper programs in testbin) has an install rule.
# CPack makes a Debian package of exactly these files (make deb).
include(GNUInstallDirs)

install(TARGETS proofkiln RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
  return()
endif()

# The page carries the version, so it is generated like the banner's header.
configure_file(${CMAKE_SOURCE_DIR}/doc/proofkiln.1.in ${CMAKE_BINARY_DIR}/doc/proofkiln.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/doc/proofkiln.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion on first use from a file
# named after the command.
install(FILES ${CMAKE_SOURCE_DIR}/completion/proofkiln.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME proofkiln)

# The Debian package.
set(PK_PACKAGE_MAINTAINER "Velmora <maintainers@users.noreply.c-seed-02888370.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME proofkiln)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT ${PK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a LaTeX document compiled while you edit it")
# Lines of at most 80 columns, as dpkg shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Proofkiln precompiles the preamble of a LaTeX document into a TeX format,"
  "watches every file the document reads, and recompiles it as soon as a save"
  "really changes something. It shows the engine's errors and warnings in"
  "colour, can run dvips, dvipng, ps2pdf or a command of your own after each"
  "successful build, and offers a prompt for bibtex, makeindex, the viewers"
  "and its settings.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION tex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the program links come from dpkg-shlibdeps; the rest
# are the programs it starts. The engines (pdftex with the latex and
# pdflatex formats), bibtex, makeindex and dvips are needed for any document;
# ps2pdf (ghostscript), dvipng, gv and xdg-open only for some commands.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "texlive-latex-base, texlive-binaries")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ghostscript, dvipng, gv, xdg-utils")
# The file dialog of `load` without a file, the terminal of `spawn`, and
# biber, which a build runs for biblatex documents when it is installed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity | kdialog, xterm | x-terminal-emulator, biber")
# Only the package is made from the build tree.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
