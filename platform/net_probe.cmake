# Reachability of a host for the network watch (ICMP datagram socket, TCP connect fallback).
list(APPEND QOR_PLATFORM_SOURCES net_probe.cpp)
