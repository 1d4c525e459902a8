/* The start-up code (.init) and the PLT ahead of the code instead of after it: every call out of
   a module runs through the PLT, and .init runs at every start, so they share the first window of
   the code a closed tray runs instead of mapping windows of their own. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
/* The panel's embedded fonts, which a closed tray never reads, after the rest of the read-only
   data, so that the data it does read lies beside the symbol and relocation tables, which are
   read at every start. */
SECTIONS {
  .rodata.fonts : { *qrc_kelvane_fonts.cpp.o(.rodata._ZL16qt_resource_data) }
} INSERT AFTER .rodata;
