# The SNMP transport, buffer, log, window and exception classes, as the trap relay program compiles
# them into itself: KELVET_TRANSPORT_SOURCES, and the static library KelvetTransport built from them.
set(KELVET_TRANSPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snmpmibobject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safelog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snmptransport.cpp)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/comwindow.cpp)
  list(APPEND KELVET_TRANSPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/comwindow.cpp)
endif()
set(KELVET_TRANSPORT_LIBS nbx_base nbx_snmp nbx_registry Dravit)
if(TARGET nbx_win)
  list(APPEND KELVET_TRANSPORT_LIBS nbx_win)
endif()
add_library(KelvetTransport STATIC ${KELVET_TRANSPORT_SOURCES})
target_include_directories(KelvetTransport PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
target_link_libraries(KelvetTransport PUBLIC ${KELVET_TRANSPORT_LIBS})

# The com classes of Kelvet itself use OpenSSL for the software side of the secured envelope.
find_package(OpenSSL REQUIRED)
if(TARGET Kelvet)
  target_link_libraries(Kelvet PRIVATE OpenSSL::Crypto)
endif()
