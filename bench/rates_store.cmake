# Storing one rate reply of 1,000 new days on SQLite and PostgreSQL.
add_executable(rates_store ${CMAKE_CURRENT_LIST_DIR}/rates_store.cpp)
target_link_libraries(rates_store PRIVATE tavelmor_ratestestsupport)
