# Makes the one self-contained page: web/index.html with its style and scripts put in place of the
# tags that load them, and the worker's script (the module, then worker.js) in a script element of
# a type the browser does not run, from which the page makes the worker's Blob URL.
#
#   cmake -DSOURCE_DIR=web -DMODULE=talvinor-module.js -DPAGE=index.html -DVERSION=1.0.0 -P ...
cmake_minimum_required(VERSION 3.25)

file(READ ${SOURCE_DIR}/index.html page)
file(READ ${SOURCE_DIR}/style.css style)
file(READ ${SOURCE_DIR}/gif_scan.js gif_scan)
file(READ ${SOURCE_DIR}/zip.js zip)
file(READ ${SOURCE_DIR}/page.js script)
file(READ ${MODULE} module)
file(READ ${SOURCE_DIR}/worker.js worker)

# Text inside a script element ends at the first "</script"; none of it may hold one.
foreach(part gif_scan zip script module worker)
  string(TOLOWER "${${part}}" lower)
  string(FIND "${lower}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${part} holds \"</script\", which would end its script element early")
  endif()
endforeach()

function(put_in_place tag text)
  string(FIND "${page}" "${tag}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html lacks ${tag}")
  endif()
  string(REPLACE "${tag}" "${text}" replaced "${page}")
  set(page "${replaced}" PARENT_SCOPE)
endfunction()

put_in_place("<link rel=\"stylesheet\" href=\"style.css\">" "<style>\n${style}</style>")
put_in_place("<script src=\"gif_scan.js\"></script>" "<script>\n${gif_scan}</script>")
put_in_place("<script src=\"zip.js\"></script>" "<script>\n${zip}</script>")
put_in_place("<script src=\"page.js\"></script>" "<script>\n${script}</script>")
put_in_place("<script type=\"text/plain\" id=\"worker-source\" src=\"talvinor-module.js worker.js\"></script>"
             "<script type=\"text/plain\" id=\"worker-source\">\n${module}\n${worker}</script>")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE ${PAGE} "${page}")
