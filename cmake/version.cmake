# The kit's version, one place for the kit's tree and the updater's own build.
set(KORVEL_VERSION 1.0.0)
