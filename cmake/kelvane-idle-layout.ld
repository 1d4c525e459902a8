/* The start-up code (.init) and the PLT ahead of the code instead of after it: every call out of
   a module runs through the PLT, and .init runs at every start, so they share the first window of
   the code a closed tray runs instead of mapping windows of their own. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
