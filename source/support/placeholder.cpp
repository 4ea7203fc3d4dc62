// support.cpp -- placeholder until the support library lands.
